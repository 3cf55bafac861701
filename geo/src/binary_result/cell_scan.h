#pragma once
// The per-cell rules every numeric result section shares, in one pass that stops at the first
// bad cell: a cell whose validity bit is clear holds all-zero bytes (so -0.0 is refused), a
// valid f32, f64 or f16 cell is finite, and a valid i16 (or u32) cell may hold anything.

#include <cstdint>
#include <optional>

#include "binary_frame/frame_format.h"
#include "binary_result/result_error.h"
#include "core/result.h"

namespace om::result {

// The bitmap of `cells` bits: dtype u8, (cells + 7) / 8 elements and bytes, the bits past the
// last cell clear. ShapeBound when cells is above 2^64 - 8, else ValidityBitmap.
Status<ResultError> check_validity_bitmap(const binary_frame::FrameSection& validity, std::uint64_t cells);

// The divisor rule of a value dtype (f32, f64, i16 or f16): i16 needs a divisor in
// 1..=1000000, the float dtypes none.
Status<ResultError> check_value_divisor(binary_frame::SectionDtype dtype,
                                        std::optional<std::uint32_t> value_divisor);

// Every cell of `values` against its bit in `bits` (a bitmap `check_validity_bitmap` accepted).
// The section must hold at least cells × width bytes (ContractMismatch otherwise).
Status<ResultError> scan_cells(const binary_frame::FrameSection& values, const std::uint8_t* bits,
                               std::uint64_t cells);

}  // namespace om::result
