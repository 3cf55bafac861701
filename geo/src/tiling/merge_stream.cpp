/*
 * Builds the blended wind canvas. The canvas is cut into near-equal blocks, and each block runs
 * the templated stream pass. That pass gathers the reliability argmax mosaic and the per-cell
 * maximum and minimum over a window kHalo cells wider on every side. blend_block then smooths the
 * mosaic with the directional kernel through one shared FFT plan and mixes the smoothed value in
 * according to tile disagreement and gap distance. The weights, kernel plan and StreamContext are
 * built once before any block runs and are only read afterwards, and each block writes a disjoint
 * rectangle of the output.
 */
#include "tiling/merge_stream.h"

#include <new>
#include <stdexcept>

#include "core/parallel.h"
#include "tiling/merge_smart.h"
#include "tiling/tile_order.h"

namespace om::tiling {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Smallest smoothed coverage for which the normalised smoothed value is formed; at or below it B
// is NaN and the cell keeps its mosaic value.
constexpr double kCoverageFloor = 1e-9;

// Rounds the quotient up, e.g. 7 / 3 gives 3; b must be nonzero.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// A NaN comes out as 0, because std::max(0.0, NaN) returns its first argument, so a NaN spread or
// distance turns blending off for that cell.
double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

}  // namespace

// Each cell (i, j) sits at offset (di, dj) from the centre. Rotating by the wind angle splits that
// offset into along and across parts, and adding 6 to along puts the peak at along = −6. The
// factors 0.125 and 0.0078125 are 1/(2·2²) and 1/(2·8²).
std::array<double, kKernelSide * kKernelSide> directional_kernel(double theta_deg) {
  const double phi = theta_deg * kDegToRad;
  const double s = std::sin(phi);
  const double c = std::cos(phi);
  const auto h = static_cast<double>(kHalo);
  std::array<double, kKernelSide * kKernelSide> k{};
  double sum = 0.0;
  for (std::size_t i = 0; i < kKernelSide; ++i) {
    const double di = static_cast<double>(i) - h;
    for (std::size_t j = 0; j < kKernelSide; ++j) {
      const double dj = static_cast<double>(j) - h;
      const double along = di * c + dj * s;
      const double across = di * s - dj * c;
      const double ahead = along + 6.0;
      const double v = std::exp(-(across * across) * 0.125 - ahead * ahead * 0.0078125);
      k[i * kKernelSide + j] = v;
      sum += v;
    }
  }
  // Normalising makes the weights sum to 1, so convolving a constant field returns that constant.
  for (double& v : k) v = v / sum;
  return k;
}

std::vector<MergeBlock> merge_blocks(std::uint64_t rows, std::uint64_t cols, std::uint64_t block) {
  std::vector<MergeBlock> blocks;
  if (rows == 0 || cols == 0) return blocks;
  // A zero request is treated as 1, so the divisions below never divide by zero.
  const std::uint64_t b = block == 0 ? 1 : block;
  // First counts the blocks needed at side b, then spreads the rows evenly over them. For 2000
  // rows and b 928 that is 3 blocks with bh 667, giving 667, 667 and 666 rows. bh never exceeds b,
  // and the first block is the largest.
  const std::uint64_t bh = ceil_div(rows, ceil_div(rows, b));
  const std::uint64_t bw = ceil_div(cols, ceil_div(cols, b));
  blocks.reserve(ceil_div(rows, bh) * ceil_div(cols, bw));
  for (std::uint64_t r = 0; r < rows; r += bh) {
    for (std::uint64_t c = 0; c < cols; c += bw) {
      // The last block on each axis is trimmed to what remains.
      blocks.push_back({r, c, std::min(bh, rows - r), std::min(bw, cols - c)});
    }
  }
  return blocks;
}

namespace detail {

// The window arrays are wr × wc with the block's cells offset by kHalo on both axes. result is
// block-sized and must arrive NaN-filled, since cells without a finite mosaic value are left
// untouched.
void blend_block(const MergeBlock& block, const StreamContext& ctx, std::int64_t base_row,
                 std::int64_t base_col, std::span<const double> mosaic,
                 std::span<const double> maximum, std::span<const double> minimum,
                 std::span<double> result) {
  const std::size_t wr = block.rows + 2 * kHalo;
  const std::size_t wc = block.cols + 2 * kHalo;
  const std::size_t cells = wr * wc;

  std::vector<double> input(cells);
  std::vector<double> smoothed_value(cells);
  std::vector<double> smoothed_cover(cells);
  std::vector<Complex> spectrum;
  // Normalised convolution: missing values count as 0 in both the value and the coverage field, so
  // their ratio below averages only finite neighbours.
  for (std::size_t i = 0; i < cells; ++i) input[i] = std::isfinite(mosaic[i]) ? mosaic[i] : 0.0;
  fft_convolve(*ctx.plan, input, wr, wc, smoothed_value, spectrum, ctx.policy);
  for (std::size_t i = 0; i < cells; ++i) input[i] = std::isfinite(mosaic[i]) ? 1.0 : 0.0;
  fft_convolve(*ctx.plan, input, wr, wc, smoothed_cover, spectrum, ctx.policy);
  // Releases the spectrum buffer before the distance transform and the per-cell loop.
  spectrum = std::vector<Complex>{};

  // A gap is a footprint cell without a finite mosaic value; outside the footprint is no gap.
  std::vector<std::uint8_t> mask(cells, 1);
  const auto fr = static_cast<std::int64_t>(ctx.footprint_rows);
  const auto fc = static_cast<std::int64_t>(ctx.footprint_cols);
  for (std::size_t p = 0; p < wr; ++p) {
    const std::int64_t y = base_row + static_cast<std::int64_t>(p);
    if (y < 0 || y >= fr) continue;
    for (std::size_t q = 0; q < wc; ++q) {
      const std::int64_t x = base_col + static_cast<std::int64_t>(q);
      if (x < 0 || x >= fc) continue;
      if (!std::isfinite(mosaic[p * wc + q])) mask[p * wc + q] = 0;
    }
  }
  // The input buffer is no longer needed after the second convolution and is reused for the
  // distances.
  std::vector<double>& distance = input;
  mask_distance_transform(mask, wr, wc, distance);

  parallel_for(ctx.policy, block.rows, [&](std::size_t k) {
    for (std::size_t l = 0; l < block.cols; ++l) {
      const std::size_t c = (k + kHalo) * wc + l + kHalo;
      const double a = mosaic[c];
      if (!std::isfinite(a)) continue;
      const double sw = smoothed_cover[c];
      // B is the kernel-weighted mean of the finite neighbours; where there is no coverage it is
      // NaN and the cell keeps A.
      const double b = sw > kCoverageFloor ? smoothed_value[c] / std::max(sw, kCoverageFloor)
                                           : kNaN;
      double v = a;
      if (std::isfinite(b)) {
        const double spread = 2.0 * (maximum[c] - minimum[c]);
        // Alpha rises from 0 at distance 3 to 1 at distance 6 and scales with disagreement.
        // Distance 4.5 and max − min of 0.1 give 0.5 × 0.2 = 0.1, so v = 0.9·A + 0.1·B.
        const double alpha = clamp01((distance[c] - 3.0) / 3.0) * clamp01(spread);
        v = a * (1.0 - alpha) + b * alpha;
      }
      result[k * block.cols + l] = v;
    }
  }, 16);
}

}  // namespace detail

Result<std::vector<double>, TileGridError> merge_smart_stream(std::span<const GridTile> tiles,
                                                              std::uint64_t num_rows,
                                                              std::uint64_t num_cols,
                                                              std::uint64_t n, std::uint64_t s,
                                                              double theta_deg,
                                                              std::uint64_t block) {
  auto canvas_dims = canvas_size(num_rows, num_cols, s);
  if (!canvas_dims) return fail(canvas_dims.error());
  const GridSize canvas = canvas_dims.value();
  // No tiles or an empty canvas gives an all-NaN canvas of the canvas size, without building a
  // kernel or plan.
  if (tiles.empty() || canvas.cells == 0) return allocate_cells(canvas.cells, kNaN);
  auto footprint_dims = footprint_size(canvas, n, s);
  if (!footprint_dims) return fail(footprint_dims.error());

  try {
    const std::vector<double> weights = reliability_weight_field(n, theta_deg, kWindWeights);
    const auto kernel = directional_kernel(theta_deg);
    const std::vector<MergeBlock> blocks = merge_blocks(canvas.rows, canvas.cols, block);
    // blocks is nonempty because the canvas has cells, and merge_blocks puts a full-size block
    // first, so the plan is sized for the largest window of any block.
    const MergeBlock& largest = blocks.front();
    auto plan = fft_conv_plan(kernel, kKernelSide, largest.rows + 2 * kHalo,
                              largest.cols + 2 * kHalo);
    if (!plan) return fail(plan.error());
    // Every block visits the tiles in (row, col) order; with the strict weight comparison in the
    // pass, the earlier tile wins a weight tie.
    const auto order = sort_tiles_by_row_col(tiles.size(), [&](std::size_t i) {
      return std::pair{tiles[i].row, tiles[i].col};
    });
    auto out = allocate_cells(canvas.cells, kNaN);
    if (!out) return out;

    // m is the crop margin (n − s) / 2. The plan is always set here, so every block is blended
    // rather than passing the mosaic through.
    const StreamContext ctx{n,       s, (n - s) / 2, footprint_dims.value().rows,
                            footprint_dims.value().cols, weights, &plan.value(),
                            ExecutionPolicy::Parallel};
    double* dst = out.value().data();
    const std::uint64_t c = canvas.cols;
    // Blocks cover the canvas without overlap: each writes only its own cells.
    const auto run = [&](std::size_t b) {
      const MergeBlock& mb = blocks[b];
      merge_tile_stream_pass(
          mb, ctx, order,
          [&](std::size_t t) { return std::pair{tiles[t].row, tiles[t].col}; },
          [&](std::size_t t, std::size_t i) { return tiles[t].value(i); },
          [&](std::size_t k, std::size_t l, double v) {
            // Block cell (k, l) lands at canvas cell (row0 + k, col0 + l) in a row-major canvas of
            // c columns.
            dst[(mb.row0 + k) * c + mb.col0 + l] = v;
          });
    };
    // A single block runs on the calling thread, though its gathering and transforms still use the
    // Parallel policy.
    if (blocks.size() == 1) {
      run(0);
    } else {
      parallel_for(ExecutionPolicy::Parallel, blocks.size(), run);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return fail(TileGridError::allocation_failed());
  } catch (const std::length_error&) {
    return fail(TileGridError::allocation_failed());
  }
}

}  // namespace om::tiling
