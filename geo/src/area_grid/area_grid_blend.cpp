/*
 * Merges the tiles held for a directional run into one canvas of the run's grid, and keeps the
 * tiles' own storage type when they all share it. canvas_variant chooses f16, f32 or i16 output
 * when every held tile has that type (and, for i16, the same divisor); otherwise the canvas is
 * f64. The canvas is cut into merge blocks that are computed in waves. Each block's typed pass
 * reads the tiles as doubles, merges them through tiling::merge_tile_stream_pass with a
 * reliability weight field and, for a blend, an FFT convolution plan, then narrows the result back
 * to the canvas type. Finished blocks are copied into the canvas on one thread. Allocation
 * failures are returned as TileGridError::allocation_failed.
 */
#include "area_grid/area_grid_blend.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/half_float.h"
#include "core/huge_pages.h"
#include "core/parallel.h"
#include "tiling/fft_conv.h"
#include "tiling/grid.h"
#include "tiling/merge_smart.h"
#include "tiling/merge_stream.h"
#include "tiling/tile_order.h"

namespace om {
namespace {

using tiling::MergeBlock;
using tiling::StreamContext;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The half-precision NaN pattern, also used to fill f16 cells that no tile reaches.
constexpr std::uint16_t kHalfNaN = 0x7E00;

float widen_half(std::uint16_t bits) {
  return half_float_hardware() ? f16_to_f32(bits) : f16_to_f32_soft(bits);
}

// Shared by the four passes: the block's cells, read through `value` and narrowed by `narrow`.
template <class Cell, class Value, class Narrow>
std::vector<Cell> area_merge_pass(const MergeBlock& block, const StreamContext& ctx,
                                  std::span<const std::size_t> order,
                                  std::span<const HeldTile> held, Value&& value, Narrow&& narrow) {
  // Cells start as the narrowed NaN, so a cell the stream pass never writes stays missing. The
  // block is stored row-major, at k * block.cols + l.
  std::vector<Cell> out(block.rows * block.cols, narrow(kNaN));
  tiling::merge_tile_stream_pass(
      block, ctx, order, [&](std::size_t t) { return std::pair{held[t].row, held[t].col}; },
      value, [&](std::size_t k, std::size_t l, double v) { out[k * block.cols + l] = narrow(v); });
  return out;
}

std::vector<std::uint16_t> area_merge_pass_f16(const MergeBlock& block, const StreamContext& ctx,
                                               std::span<const std::size_t> order,
                                               std::span<const HeldTile> held) {
  return area_merge_pass<std::uint16_t>(
      block, ctx, order, held,
      [&](std::size_t t, std::size_t i) {
        // canvas_variant selects this pass only when every held tile is F16Values, so std::get
        // always finds that alternative.
        return static_cast<double>(widen_half(std::get<F16Values>(held[t].tile).values[i]));
      },
      [](double v) { return std::isfinite(v) ? f32_to_f16(static_cast<float>(v)) : kHalfNaN; });
}

std::vector<float> area_merge_pass_f32(const MergeBlock& block, const StreamContext& ctx,
                                       std::span<const std::size_t> order,
                                       std::span<const HeldTile> held) {
  return area_merge_pass<float>(
      block, ctx, order, held,
      [&](std::size_t t, std::size_t i) {
        return static_cast<double>(std::get<F32Values>(held[t].tile).values[i]);
      },
      [](double v) {
        return std::isfinite(v) ? static_cast<float>(v) : std::numeric_limits<float>::quiet_NaN();
      });
}

std::vector<I16Cell> area_merge_pass_i16(const MergeBlock& block, const StreamContext& ctx,
                                         std::span<const std::size_t> order,
                                         std::span<const HeldTile> held, std::uint32_t divisor) {
  const double d = static_cast<double>(divisor);
  return area_merge_pass<I16Cell>(
      block, ctx, order, held,
      [&](std::size_t t, std::size_t i) {
        const I16Values& tile = std::get<I16Values>(held[t].tile);
        // A clear bit in the validity bitmap (bit i % 8 of byte i / 8) marks a missing cell, which
        // is read as NaN like a missing float.
        if (((tile.valid[i / 8] >> (i % 8)) & 1u) == 0) return kNaN;
        // Stored integers are the value times the divisor; for example 1234 with divisor 100 reads
        // as 12.34.
        return static_cast<double>(tile.values[i]) / d;
      },
      [&](double v) { return narrow_i16(v, divisor); });
}

std::vector<double> area_merge_pass_f64(const MergeBlock& block, const StreamContext& ctx,
                                        std::span<const std::size_t> order,
                                        std::span<const HeldTile> held) {
  // The f64 canvas accepts any mix of tile types and reads each one through area_tile_value_at.
  return area_merge_pass<double>(
      block, ctx, order, held,
      [&](std::size_t t, std::size_t i) { return area_tile_value_at(held[t].tile, i); },
      [](double v) { return std::isfinite(v) ? v : kNaN; });
}

// The variant index (0 f16, 1 f32, 2 i16, 3 f64) and, for i16, the shared divisor.
std::pair<std::size_t, std::uint32_t> canvas_variant(std::span<const HeldTile> held) {
  // No tiles, an f64 first tile, mixed types or mixed i16 divisors all fall back to f64 with
  // divisor 1.
  if (held.empty()) return {3, 1};
  const std::size_t kind = held.front().tile.index();
  if (kind > 2) return {3, 1};
  const std::uint32_t divisor = kind == 2 ? std::get<I16Values>(held.front().tile).divisor : 1;
  for (const HeldTile& h : held) {
    if (h.tile.index() != kind) return {3, 1};
    if (kind == 2 && std::get<I16Values>(h.tile).divisor != divisor) return {3, 1};
  }
  return {kind, divisor};
}

}  // namespace

// Rounds to nearest even. The sign is split off first, so negative values mirror positive ones,
// and every NaN input maps to kHalfNaN whatever its payload.
std::uint16_t f32_to_f16(float value) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
  const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
  const std::uint32_t abs = x & 0x7FFFFFFFu;
  if (abs > 0x7F800000u) return kHalfNaN;
  if (abs >= 0x477FF000u) return sign | 0x7C00u;  // rounds to at least 65520: infinity
  if (abs < 0x38800000u) {
    // Subnormal half (or zero): the value in units of 2^-24, rounded to nearest even.
    if (abs < 0x33000000u) return sign;  // below half of the smallest subnormal
    const std::uint32_t exp = abs >> 23;
    const std::uint32_t mant = (abs & 0x7FFFFFu) | 0x800000u;
    const std::uint32_t shift = 126 - exp;  // 113 − exp + 13
    std::uint32_t h = mant >> shift;
    const std::uint32_t rem = mant & ((1u << shift) - 1);
    const std::uint32_t half = 1u << (shift - 1);
    // On a tie (the remainder exactly half) h is raised only when it is odd. A carry out of the
    // subnormal range lands on the smallest normal encoding.
    if (rem > half || (rem == half && (h & 1u))) ++h;
    return static_cast<std::uint16_t>(sign | h);
  }
  // In the normal range this drops 13 mantissa bits and rebiases the exponent from float's 127 to
  // half's 15, a difference of 112, in one subtraction. A rounding carry then moves into the
  // exponent field.
  std::uint32_t h = ((abs >> 13) - (112u << 10));
  const std::uint32_t rem = abs & 0x1FFFu;
  if (rem > 0x1000u || (rem == 0x1000u && (h & 1u))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

// Non-finite values become invalid cells. Finite ones are scaled by the divisor and clamped to the
// int16 range. For example v = 2.5 with divisor 1 gives 3 and v = -2.5 gives -3, while v = 400
// with divisor 100 gives 40000, which is clamped to 32767 and stays valid.
I16Cell narrow_i16(double v, std::uint32_t divisor) {
  if (!std::isfinite(v)) return {0, false};
  const double r = std::round(v * static_cast<double>(divisor));  // halves away from zero
  if (r >= 32767.0) return {32767, true};
  if (r <= -32768.0) return {-32768, true};
  return {static_cast<std::int16_t>(r), true};
}

Result<SurfaceValues, TileGridError> area_directional_merge(std::span<const HeldTile> held,
                                                            const AreaRunContext& run,
                                                            const GridMergeStrategy& strategy) {
  // Reaching this with the default strategy is treated as an internal error and thrown rather than
  // returned.
  if (strategy.kind == GridMergeKind::Default) {
    throw std::logic_error(
        "internal error: entered unreachable code: tiles are held only for a directional run");
  }
  const bool blend = strategy.kind == GridMergeKind::DirectionalBlend;
  // A blend uses the strategy's block size, raised to at least 1; the other directional kind uses
  // the fixed compact block size.
  const std::uint64_t b = blend ? std::max<std::uint64_t>(strategy.block, 1) : tiling::kCompactWindBlock;
  const auto variant = canvas_variant(held);
  const std::size_t kind = variant.first;
  const std::uint32_t divisor = variant.second;

  // A failure to size the canvas from the run's rows, columns and s is returned before anything is
  // allocated.
  auto canvas_dims = tiling::canvas_size(run.num_rows, run.num_cols, run.s);
  if (!canvas_dims) return fail(canvas_dims.error());
  const tiling::GridSize canvas = canvas_dims.value();
  try {
    SurfaceValues out;
    switch (kind) {
      // Every canvas starts fully missing: NaN for the float types, and for i16 zero values with a
      // cleared validity bitmap of one bit per cell rounded up to whole bytes (10 cells need 2
      // bytes).
      case 0: out = F16Values{filled_on_huge_pages<std::uint16_t>(canvas.cells, kHalfNaN)}; break;
      case 1: out = F32Values{filled_on_huge_pages(canvas.cells, std::numeric_limits<float>::quiet_NaN())}; break;
      case 2:
        out = I16Values{filled_on_huge_pages<std::int16_t>(canvas.cells, 0),
                        std::vector<std::uint8_t>((canvas.cells + 7) / 8, 0), divisor};
        break;
      default: out = F64Values{filled_on_huge_pages(canvas.cells, kNaN)}; break;
    }
    // An empty canvas, or no tiles at all, returns the all-missing canvas without building weights
    // or a plan.
    if (canvas.cells == 0 || held.empty()) return out;
    auto footprint_dims = tiling::footprint_size(canvas, run.n, run.s);
    if (!footprint_dims) return fail(footprint_dims.error());

    const std::vector<double> weights =
        tiling::reliability_weight_field(run.n, strategy.theta_deg, tiling::kWindWeights);
    const std::vector<MergeBlock> blocks = tiling::merge_blocks(canvas.rows, canvas.cols, b);
    // A blend needs one FFT convolution plan, sized from blocks.front() plus kHalo on each side,
    // built once and shared by every pass.
    std::optional<tiling::FftConvPlan> plan;
    if (blend) {
      const auto kernel = tiling::directional_kernel(strategy.theta_deg);
      const MergeBlock& largest = blocks.front();
      auto made = tiling::fft_conv_plan(kernel, tiling::kKernelSide,
                                        largest.rows + 2 * tiling::kHalo,
                                        largest.cols + 2 * tiling::kHalo);
      if (!made) return fail(made.error());
      plan.emplace(std::move(made.value()));
    }
    // Every pass visits the tiles in this row-then-column order, which is computed once here.
    const auto order = tiling::sort_tiles_by_row_col(
        held.size(), [&](std::size_t i) { return std::pair{held[i].row, held[i].col}; });
    const StreamContext ctx{run.n,
                            run.s,
                            (run.n - run.s) / 2,
                            footprint_dims.value().rows,
                            footprint_dims.value().cols,
                            weights,
                            plan ? &*plan : nullptr,
                            ExecutionPolicy::Parallel};

    const std::uint64_t width = canvas.cols;
    // The number of blocks computed at once, which also caps how many block results are held. A
    // zero wave is treated as 1, so the passes then run one by one on this thread.
    const std::size_t wave = static_cast<std::size_t>(std::max<std::uint64_t>(run.wave, 1));
    std::visit(
        [&](auto& c) {
          using C = std::decay_t<decltype(c)>;
          const auto pass = [&](const MergeBlock& mb) {
            if constexpr (std::is_same_v<C, F16Values>) return area_merge_pass_f16(mb, ctx, order, held);
            else if constexpr (std::is_same_v<C, F32Values>) return area_merge_pass_f32(mb, ctx, order, held);
            else if constexpr (std::is_same_v<C, I16Values>) return area_merge_pass_i16(mb, ctx, order, held, divisor);
            else return area_merge_pass_f64(mb, ctx, order, held);
          };
          using Cells = decltype(pass(blocks.front()));
          std::vector<Cells> results;
          for (std::size_t first = 0; first < blocks.size(); first += wave) {
            const std::size_t k = std::min(wave, blocks.size() - first);
            results.assign(k, Cells{});
            // A single block runs directly and skips the parallel dispatch.
            if (k == 1) {
              results[0] = pass(blocks[first]);
            } else {
              parallel_for(ExecutionPolicy::Parallel, k,
                           [&](std::size_t w) { results[w] = pass(blocks[first + w]); });
            }
            // The copy-out runs on one thread: a block's cell (j, l) goes to canvas row row0 + j,
            // column col0 + l. The i16 validity bits are set only here because neighbouring blocks
            // can share a bitmap byte, and setting them from parallel passes would race.
            for (std::size_t w = 0; w < k; ++w) {
              const MergeBlock& mb = blocks[first + w];
              for (std::size_t j = 0; j < mb.rows; ++j) {
                for (std::size_t l = 0; l < mb.cols; ++l) {
                  const std::size_t dst = (mb.row0 + j) * width + mb.col0 + l;
                  const auto& cell = results[w][j * mb.cols + l];
                  if constexpr (std::is_same_v<C, I16Values>) {
                    // Invalid cells store 0 and leave their bit clear, matching the initial fill.
                    c.values[dst] = cell.valid ? cell.value : std::int16_t{0};
                    if (cell.valid) c.valid[dst / 8] |= static_cast<std::uint8_t>(1u << (dst % 8));
                  } else {
                    c.values[dst] = cell;
                  }
                }
              }
            }
            // Releases the wave's block buffers before the next wave starts.
            results.clear();
          }
        },
        out);
    return out;
  } catch (const std::bad_alloc&) {
    return fail(TileGridError::allocation_failed());
  } catch (const std::length_error&) {
    return fail(TileGridError::allocation_failed());
  }
}

}  // namespace om
