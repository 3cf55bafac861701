/*
 * Renders a surface run's value column into drawing buffers: each 65,536-cell block writes its own
 * slice of the output lanes and validity bytes and returns the range of the values it kept.
 * render_all_values splits the column, picks the serial or pool run and merges the per-block
 * ranges in block order. The typed entry, render_values for float32, float64 and int16 columns or
 * render_half_values for half columns, only fills its block's spans. Cells without a usable value
 * leave their lane as the caller zeroed it and their validity bit clear.
 */
#include "surface_render/render_values.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/half_float.h"
#include "core/parallel.h"

namespace om::surface_render {
namespace {

// A value kept: negative zero as positive zero, and the range widened.
struct RangeFold {
  // Starts empty so the first added value sets both ends; `any` is set by the callers per validity
  // byte, not by add.
  float lo = INFINITY, hi = -INFINITY;
  bool any = false;
  void add(float v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // With no value kept the range is the default {0, 0, false}, never the infinities.
  ValueRange result() const { return any ? ValueRange{lo, hi, true} : ValueRange{}; }
};

// The block's cells [first, end) through `value(i, v) -> has value`.
template <class Value>
ValueRange render_block(std::size_t first, std::size_t end, std::span<float> out,
                        std::span<std::uint8_t> validity, const Value& value) {
  RangeFold fold;
  // Eight cells make one validity byte, cell k taking bit k - i, so each byte is written once,
  // whole.
  for (std::size_t i = first; i < end; i += 8) {
    const std::size_t stop = std::min(end, i + 8);
    unsigned bits = 0;
    for (std::size_t k = i; k < stop; ++k) {
      float v;
      if (!value(k, v) || !std::isfinite(v)) continue;
      // Turns -0.0f into +0.0f; the comparison is true for both zeros, so only they change.
      v = v == 0.0f ? 0.0f : v;
      out[k - first] = v;
      fold.add(v);
      bits |= 1u << (k - i);
    }
    // `first` is a multiple of 65,536, so the byte index starts at 0 in the block's own validity
    // span: cell first + 9 sets bit 1 of byte 1.
    validity[(i - first) >> 3] = static_cast<std::uint8_t>(bits);
    fold.any = fold.any || bits != 0;
  }
  return fold.result();
}

// The half-open cell range of a block: block 2 of 150,000 cells is [131072, 150000).
std::pair<std::size_t, std::size_t> block_cells(std::size_t cells, std::size_t block) {
  const std::size_t first = block * kRenderBlockCells;
  return {first, std::min(cells, first + kRenderBlockCells)};
}

float widen_half(std::uint16_t h) {
  // Initialised once on first use, so the hardware probe runs a single time for all threads.
  static const bool hardware = half_float_hardware();
  return hardware ? f16_to_f32(h) : f16_to_f32_soft(h);
}

}  // namespace

std::size_t value_count(const ValueColumn& column) {
  return std::visit([](const auto& c) { return c.values.size(); }, column);
}

ValueRange render_values(const ValueColumn& column, std::size_t block, std::span<float> out,
                         std::span<std::uint8_t> validity) {
  const auto [first_cell, end_cell] = block_cells(value_count(column), block);
  return std::visit(
      [&, first = first_cell, end = end_cell](const auto& c) -> ValueRange {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, F32Column>) {
          return render_block(first, end, out, validity, [&](std::size_t i, float& v) {
            v = c.values[i];
            return true;
          });
        } else if constexpr (std::is_same_v<C, F64Column>) {
          return render_block(first, end, out, validity, [&](std::size_t i, float& v) {
            v = static_cast<float>(c.values[i]);
            return true;
          });
        } else if constexpr (std::is_same_v<C, I16Column>) {
          // Int16 cells carry a fixed-point value: 1234 with divisor 100 renders as 12.34f.
          const float divisor = static_cast<float>(c.divisor);
          return render_block(first, end, out, validity, [&](std::size_t i, float& v) {
            // The int16 column brings its own validity bitmap; a cell whose bit is clear is
            // skipped before its value is read.
            if (!((c.valid[i >> 3] >> (i & 7)) & 1u)) return false;
            v = static_cast<float>(c.values[i]) / divisor;
            return true;
          });
        } else {
          return ValueRange{};  // halves render through render_half_values
        }
      },
      column);
}

ValueRange render_half_values(const HalfColumn& column, std::size_t block,
                              std::span<std::uint16_t> out, std::span<std::uint8_t> validity) {
  const auto [first, end] = block_cells(column.values.size(), block);
  RangeFold fold;
  for (std::size_t i = first; i < end; i += 8) {
    const std::size_t stop = std::min(end, i + 8);
    unsigned bits = 0;
    for (std::size_t k = i; k < stop; ++k) {
      std::uint16_t h = column.values[k];
      // Exponent bits all set are infinity or NaN in binary16; those cells get no value.
      if ((h & 0x7C00u) == 0x7C00u) continue;
      // 0x8000 is negative zero, written as the positive zero pattern.
      if (h == 0x8000u) h = 0;
      out[k - first] = h;
      // The range is kept in float even though the lanes stay half patterns.
      fold.add(widen_half(h));
      bits |= 1u << (k - i);
    }
    validity[(i - first) >> 3] = static_cast<std::uint8_t>(bits);
    fold.any = fold.any || bits != 0;
  }
  return fold.result();
}

ValueRange render_all_values(const ValueColumn& column, std::span<std::uint8_t> out,
                             std::span<std::uint8_t> validity) {
  const std::size_t cells = value_count(column);
  // Rounded up, so 150,000 cells make 3 blocks, the last of 18,928 cells.
  const std::size_t blocks = (cells + kRenderBlockCells - 1) / kRenderBlockCells;
  std::vector<ValueRange> ranges(blocks);
  const auto* half = std::get_if<HalfColumn>(&column);
  auto one = [&](std::size_t b) {
    const std::size_t first = b * kRenderBlockCells;
    const std::size_t n = std::min(cells, first + kRenderBlockCells) - first;
    // The last block's 18,928 cells take 2,366 validity bytes from byte 16,384.
    const std::span<std::uint8_t> bits = validity.subspan(first / 8, (n + 7) / 8);
    if (half != nullptr) {
      // The same byte buffer is read as 2-byte lanes for halves and 4-byte lanes for the other
      // columns.
      auto* lanes = reinterpret_cast<std::uint16_t*>(out.data()) + first;
      ranges[b] = render_half_values(*half, b, {lanes, n}, bits);
    } else {
      auto* lanes = reinterpret_cast<float*>(out.data()) + first;
      ranges[b] = render_values(column, b, {lanes, n}, bits);
    }
  };
  // Each task writes only its own block's lanes, bytes and `ranges` entry, so nothing is shared
  // between tasks.
  parallel_for(cells >= kRenderPoolCells ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential,
               blocks, one);
  ValueRange merged;
  for (const ValueRange& r : ranges) {
    // Blocks with no value are skipped, so their empty {0, 0} range never drags the minimum or
    // maximum.
    if (!r.any) continue;
    merged.min = merged.any ? std::min(merged.min, r.min) : r.min;
    merged.max = merged.any ? std::max(merged.max, r.max) : r.max;
    merged.any = true;
  }
  return merged;
}

}  // namespace om::surface_render
