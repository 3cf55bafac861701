#pragma once
// The directional blend of overlapping wind tiles, computed block by block. Each block reads a
// window reaching kHalo cells beyond it on every side, so the blocks are independent and their
// results do not depend on the block size beyond the rounding of the transforms.
//
// A block pass: gather the reliability argmax mosaic A (with the maximum and minimum of the
// finite covering values) over the window; without a plan, A is the result. With a plan, A and
// its coverage are smoothed by the directional kernel, and the smoothed value B replaces A
// gradually with the disagreement of the covering tiles (spread 2·(max − min), full from 0.5)
// and with the city-block distance to the nearest gap (nothing within 3 cells, full from 6).
//
// The pass is generic over how a tile value is read and how a result cell is written, so every
// caller (decoded wire tiles here, typed area tiles elsewhere) shares one implementation.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "tiling/fft_conv.h"
#include "tiling/grid.h"
#include "tiling/tile_grid_error.h"

namespace om::tiling {

inline constexpr std::size_t kKernelSide = 49;
inline constexpr std::size_t kHalo = 24;
// The block side of the compact wind merges: what a caller that gives none gets, and the largest
// a directional blend accepts. A full block's window (928 + 48 cells) keeps the transforms at
// length 1024.
inline constexpr std::uint64_t kCompactWindBlock = 928;

struct MergeBlock {
  std::uint64_t row0;
  std::uint64_t col0;
  std::uint64_t rows;
  std::uint64_t cols;
};

// 49 × 49 weights, row-major, summing to 1: a Gaussian of standard deviation 2 cells across the
// wind and 8 along it, its peak 6 cells upwind of the target (the target (y, x) receives K[i][j]
// times the value at (y − (i − 24), x − (j − 24))).
std::array<double, kKernelSide * kKernelSide> directional_kernel(double theta_deg);

// The row-major block list of an R × C canvas for a requested side (0 counts as 1), rebalanced
// by ceiling division so that the blocks along an axis differ by at most one cell.
std::vector<MergeBlock> merge_blocks(std::uint64_t rows, std::uint64_t cols, std::uint64_t block);

// What every block of one call reads: fixed before the first block runs, never written after.
struct StreamContext {
  std::uint64_t n;  // tile side
  std::uint64_t s;  // step between tiles
  std::uint64_t m;  // crop margin ⌊(N − S) / 2⌋
  std::uint64_t footprint_rows;
  std::uint64_t footprint_cols;
  std::span<const double> weights;  // N × N
  const FftConvPlan* plan;          // null: the mosaic alone
  // Whether a block's transforms may spread over the pool (rows and column batches are
  // independent, so the result is the same either way).
  ExecutionPolicy policy;
};

// One block's result, cell by cell. `tiles` is visited in `order` (the sorted indices);
// `position(t)` gives tile t's (row, col), `value(t, i)` its value at local index i as f64
// (NaN for none); `write(k, l, v)` receives every block cell once, v NaN where the block has no
// value. Throws std::bad_alloc when its working set cannot be allocated.
template <class Position, class Value, class Write>
void merge_tile_stream_pass(const MergeBlock& block, const StreamContext& ctx,
                            std::span<const std::size_t> order, Position&& position,
                            Value&& value, Write&& write);

// The blended canvas, R × C f64, row-major. Blocks run on the worker pool (one block on the
// calling thread). Refuses only sizes that overflow or cannot be allocated.
Result<std::vector<double>, TileGridError> merge_smart_stream(std::span<const GridTile> tiles,
                                                              std::uint64_t num_rows,
                                                              std::uint64_t num_cols,
                                                              std::uint64_t n, std::uint64_t s,
                                                              double theta_deg,
                                                              std::uint64_t block);

namespace detail {

// Blends one block from its gathered window arrays; shared by every instantiation of the pass.
void blend_block(const MergeBlock& block, const StreamContext& ctx, std::int64_t base_row,
                 std::int64_t base_col, std::span<const double> mosaic,
                 std::span<const double> maximum, std::span<const double> minimum,
                 std::span<double> result);

}  // namespace detail

template <class Position, class Value, class Write>
void merge_tile_stream_pass(const MergeBlock& block, const StreamContext& ctx,
                            std::span<const std::size_t> order, Position&& position,
                            Value&& value, Write&& write) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::size_t wr = block.rows + 2 * kHalo;
  const std::size_t wc = block.cols + 2 * kHalo;
  const std::size_t cells = wr * wc;
  // Window cell (p, q) is footprint cell (base_row + p, base_col + q).
  const auto base_row = static_cast<std::int64_t>(block.row0 + ctx.m) - std::int64_t{kHalo};
  const auto base_col = static_cast<std::int64_t>(block.col0 + ctx.m) - std::int64_t{kHalo};
  const auto n = static_cast<std::int64_t>(ctx.n);
  const auto s = static_cast<std::int64_t>(ctx.s);

  std::vector<double> best_weight(cells, -kInf);
  std::vector<double> mosaic(cells, kNaN);
  std::vector<double> maximum(cells, -kInf);
  std::vector<double> minimum(cells, kInf);
  // Window rows are gathered in independent bands; every cell still sees the tiles in order.
  constexpr std::size_t kBand = 16;
  parallel_for(ctx.policy, wr / kBand + (wr % kBand != 0), [&](std::size_t band) {
    const auto band0 = static_cast<std::int64_t>(band * kBand);
    const auto band1 = std::min<std::int64_t>(static_cast<std::int64_t>(wr), band0 + kBand);
    for (std::size_t t : order) {
      const auto [tile_row, tile_col] = position(t);
      const std::int64_t top = static_cast<std::int64_t>(tile_row) * s - base_row;
      const std::int64_t left = static_cast<std::int64_t>(tile_col) * s - base_col;
      const std::int64_t p0 = std::max<std::int64_t>(band0, top);
      const std::int64_t p1 = std::min<std::int64_t>(band1, top + n);
      const std::int64_t q0 = std::max<std::int64_t>(0, left);
      const std::int64_t q1 = std::min<std::int64_t>(static_cast<std::int64_t>(wc), left + n);
      if (p0 >= p1 || q0 >= q1) continue;
      for (std::int64_t p = p0; p < p1; ++p) {
        const auto local_row = static_cast<std::size_t>((p - top) * n);
        const std::size_t cell_row = static_cast<std::size_t>(p) * wc;
        for (std::int64_t q = q0; q < q1; ++q) {
          const std::size_t local = local_row + static_cast<std::size_t>(q - left);
          const double v = value(t, local);
          if (!std::isfinite(v)) continue;
          const std::size_t c = cell_row + static_cast<std::size_t>(q);
          const double w = ctx.weights[local];
          if (w > best_weight[c]) {
            best_weight[c] = w;
            mosaic[c] = v;
          }
          maximum[c] = std::max(maximum[c], v);
          minimum[c] = std::min(minimum[c], v);
        }
      }
    }
  });
  best_weight = std::vector<double>{};

  if (ctx.plan == nullptr) {
    for (std::size_t k = 0; k < block.rows; ++k) {
      const double* row = mosaic.data() + (k + kHalo) * wc + kHalo;
      for (std::size_t l = 0; l < block.cols; ++l) write(k, l, row[l]);
    }
    return;
  }
  std::vector<double> result(block.rows * block.cols, kNaN);
  detail::blend_block(block, ctx, base_row, base_col, mosaic, maximum, minimum, result);
  for (std::size_t k = 0; k < block.rows; ++k) {
    for (std::size_t l = 0; l < block.cols; ++l) write(k, l, result[k * block.cols + l]);
  }
}

}  // namespace om::tiling
