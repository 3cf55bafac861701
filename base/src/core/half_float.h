#pragma once
// IEEE 754 binary16 to binary32 widening. Exact for every pattern: normals, subnormals, zeros,
// infinities; a NaN stays a NaN with its payload shifted into the wider mantissa.

#include <cstddef>
#include <cstdint>

namespace om {

// The processor's conversion instruction (F16C); callers must check half_float_hardware().
float f16_to_f32(std::uint16_t bits);
// The portable path with the same results.
float f16_to_f32_soft(std::uint16_t bits);
bool half_float_hardware();

enum class HalfPath { Auto, Hardware, Software };
// Widens n values; Auto picks the hardware path when the processor has it.
void widen_f16(const std::uint16_t* in, float* out, std::size_t n, HalfPath path = HalfPath::Auto);

}  // namespace om
