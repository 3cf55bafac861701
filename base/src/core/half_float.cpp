/*
 * Widens binary16 values to binary32 either in portable bit arithmetic or with the F16C
 * instructions, which are compiled only for x86 and used only when the processor reports them;
 * widen_f16 picks the path for each call.
 */
#include "core/half_float.h"

#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define OM_HAVE_F16C_TARGET 1
#endif

namespace om {

float f16_to_f32_soft(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1Fu;
  std::uint32_t man = h & 0x3FFu;
  std::uint32_t bits;
  if (exp == 0x1F) {
    bits = sign | 0x7F800000u | (man << 13);
    // A signalling NaN comes out quiet, as the instruction does.
    if (man != 0) bits |= 0x00400000u;
  } else if (exp != 0) {
    // Rebias the exponent from 15 to 127: 1.0 is 0x3C00 with exponent 15, which becomes 127,
    // giving 0x3F800000.
    bits = sign | ((exp + 112) << 23) | (man << 13);
  } else if (man == 0) {
    bits = sign;
  } else {
    // Subnormal: normalise the mantissa; the value is man * 2^-24.
    int shift = std::countl_zero(man) - 21;  // bring the leading one to bit 10
    // Example: man = 1, the smallest subnormal, has 31 leading zeros, so shift is 10 and the
    // exponent field is 103, giving 2^-24. The leading one is masked off here because the format
    // implies it.
    man = (man << shift) & 0x3FFu;
    bits = sign | (static_cast<std::uint32_t>(113 - shift) << 23) | (man << 13);
  }
  return std::bit_cast<float>(bits);
}

#ifdef OM_HAVE_F16C_TARGET
__attribute__((target("f16c"))) float f16_to_f32(std::uint16_t bits) {
  return _cvtsh_ss(bits);
}

__attribute__((target("f16c"))) static void widen_hw(const std::uint16_t* in, float* out,
                                                      std::size_t n) {
  std::size_t i = 0;
  // Eight halves (16 bytes) become eight floats per step; the remaining values are converted one
  // at a time.
  for (; i + 8 <= n; i += 8) {
    __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
  }
  for (; i < n; ++i) out[i] = _cvtsh_ss(in[i]);
}

bool half_float_hardware() {
  // CPUID leaf 1, ECX: F16C is bit 29, AVX bit 28 (older clang has no "f16c" feature name).
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // AVX is required as well, because widen_hw stores its eight floats with a 256-bit
    // instruction.
    return (c & (1u << 29)) != 0 && __builtin_cpu_supports("avx");
  }();
  return has;
}
#else
float f16_to_f32(std::uint16_t bits) { return f16_to_f32_soft(bits); }
static void widen_hw(const std::uint16_t* in, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f16_to_f32_soft(in[i]);
}
bool half_float_hardware() { return false; }
#endif

void widen_f16(const std::uint16_t* in, float* out, std::size_t n, HalfPath path) {
  const bool hw = path == HalfPath::Hardware ||
                  (path == HalfPath::Auto && half_float_hardware());
  // A Hardware request on a processor without F16C falls through to the portable loop.
  if (hw && half_float_hardware()) {
    widen_hw(in, out, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = f16_to_f32_soft(in[i]);
}

}  // namespace om
