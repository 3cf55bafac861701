#pragma once
// The value column of a surface run rendered for drawing: 32-bit floats (or, for a half column,
// the half patterns themselves), a fresh validity bitmap and the value range. Blocks of 65,536
// cells cover whole bitmap bytes, so blocks never share a byte; from 262,144 cells they run on
// the pool, and their (min, max, any) triples are merged in block order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace om::surface_render {

// The column as the host gave it, read in place.
struct HalfColumn {
  std::span<const std::uint16_t> values;
};
struct F32Column {
  std::span<const float> values;
};
struct F64Column {
  std::span<const double> values;
};
struct I16Column {
  std::span<const std::int16_t> values;
  std::uint32_t divisor = 1;
  std::span<const std::uint8_t> valid;  // ceil(cells / 8) bytes
};
using ValueColumn = std::variant<HalfColumn, F32Column, F64Column, I16Column>;

std::size_t value_count(const ValueColumn& column);
inline bool renders_f32(const ValueColumn& column) { return !std::holds_alternative<HalfColumn>(column); }

inline constexpr std::size_t kRenderBlockCells = std::size_t{1} << 16;
inline constexpr std::size_t kRenderPoolCells = std::size_t{1} << 18;

struct ValueRange {
  float min = 0, max = 0;
  bool any = false;
};

// Block `block` of a float32, float64 or int16 column into its part of the outputs (zeroed by
// the caller): `out` and `validity` start at the block's first cell and byte.
ValueRange render_values(const ValueColumn& column, std::size_t block, std::span<float> out,
                         std::span<std::uint8_t> validity);
// The same for a float16 column: the half patterns are written as they are (negative zero as
// positive zero); infinities and NaN have no value.
ValueRange render_half_values(const HalfColumn& column, std::size_t block,
                              std::span<std::uint16_t> out, std::span<std::uint8_t> validity);

// Every block, serially below kRenderPoolCells cells and on the pool from it; `out` is
// `value_count` floats (f32 columns) or halves (as 2-byte lanes), `validity` ceil(cells / 8)
// bytes, both zeroed.
ValueRange render_all_values(const ValueColumn& column, std::span<std::uint8_t> out,
                             std::span<std::uint8_t> validity);

}  // namespace om::surface_render
