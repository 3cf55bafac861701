/*
 * Builds a per-cell reliability weight for one wind direction and merges tiles by keeping, in each
 * cell, the finite value with the highest weight. One weight field serves every tile, since it
 * depends only on N and θ. The merge works on the footprint grid in bands of rows. Each band
 * initialises its own rows of the best-weight and best-value scratch, replays every tile in (row,
 * col) order and copies its rows into the canvas, so bands never touch each other's cells. The
 * city-block distance transform is a separate row pass followed by a column pass.
 */
#include "tiling/merge_smart.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "core/parallel.h"
#include "tiling/tile_order.h"

namespace om::tiling {
namespace {

// π / 180.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The length of the ray from a cell centre at `centre` (cell units along one axis of a tile of
// `side` cells) to the tile edge, for a direction component `component`; +∞ when the component
// does not limit the ray (below 1e-6 in magnitude, or NaN).
double ray_limit(double component, double centre, double side) {
  // NaN fails both comparisons below and falls through to the final +∞.
  if (std::fabs(component) < 1e-6) return kInf;
  // Side 8, centre 2.5: component 0.5 gives (8 − 2.5) / 0.5 = 11, and component −0.5 gives 2.5 /
  // 0.5 = 5.
  if (component > 0.0) return (side - centre) / component;
  if (component < 0.0) return -centre / component;
  return kInf;
}

// Each branch passes exp an argument that is never positive, so a large |z| underflows to 0
// instead of overflowing. For example, z = −1000 yields 0 rather than 1 / ∞.
double logistic(double z) {
  if (z >= 0.0) return 1.0 / (1.0 + std::exp(-z));
  const double e = std::exp(z);
  return e / (1.0 + e);
}

}  // namespace

std::vector<double> reliability_weight_field(std::uint64_t n, double theta_deg,
                                             const WeightParams& params) {
  const double phi = theta_deg * kDegToRad;
  const double s = std::sin(phi);
  const double c = std::cos(phi);
  const double side = static_cast<double>(n);
  const double half = 0.5 * side;
  const double centre = params.centre_fraction * side;
  const bool taper = params.taper_radius > 0.0 && params.taper_width > 0.0;
  std::vector<double> w(n * n);
  // Rows are independent: each is computed whole by one task.
  parallel_for(ExecutionPolicy::Parallel, n, [&](std::size_t i) {
    // The row axis uses cos θ and the column axis sin θ, measured from the cell centre i + 0.5.
    const double row_limit = ray_limit(c, static_cast<double>(i) + 0.5, side);
    const double di = static_cast<double>(i) - half;
    for (std::uint64_t j = 0; j < n; ++j) {
      const double col_limit = ray_limit(s, static_cast<double>(j) + 0.5, side);
      double d = std::min(row_limit, col_limit);
      // Both limits are +∞ only for a non-finite θ, since sin² + cos² = 1 keeps one component at
      // least 1e-6 in magnitude. Finite fetches are clamped to [0, 2N].
      d = d == kInf ? 0.0 : std::clamp(d, 0.0, 2.0 * side);
      // A fetch equal to f·N gives 0.5; K sets how steeply the weight rises around that point.
      const double sigma = logistic((d - centre) / params.fetch_scale);
      double t = 1.0;
      if (taper) {
        const double dj = static_cast<double>(j) - half;
        const double r = std::sqrt(dj * dj + di * di);
        // With ρ = 240 and τ = 24, r = 228 gives t = 0.5. The distance is taken from index i −
        // N/2, not from the cell centre.
        t = std::min(1.0, std::max(0.0, (params.taper_radius - r) / params.taper_width));
      }
      // Untapered weights lie in [0.01, 1]. Even a weight tapered to 0 beats the −∞ start, so a
      // cell with a single covering tile still takes that tile's value.
      w[i * n + j] = (0.99 * sigma + 0.01) * t;
    }
  }, 8);
  return w;
}

Result<std::vector<double>, TileGridError> merge_directional_argmax(
    std::span<const GridTile> tiles, std::uint64_t num_rows, std::uint64_t num_cols,
    std::uint64_t n, std::uint64_t s, double theta_deg) {
  auto canvas_dims = canvas_size(num_rows, num_cols, s);
  if (!canvas_dims) return fail(canvas_dims.error());
  const GridSize canvas = canvas_dims.value();
  // With no tiles the result is an all-NaN canvas, and the footprint is never checked or
  // allocated.
  if (tiles.empty()) return allocate_cells(canvas.cells, kNaN);
  auto footprint_dims = footprint_size(canvas, n, s);
  if (!footprint_dims) return fail(footprint_dims.error());
  const GridSize footprint = footprint_dims.value();

  const std::vector<double> weights = reliability_weight_field(n, theta_deg, kWindWeights);
  // The arrays stay uninitialised here; each band fills its own rows before it reads them.
  std::unique_ptr<double[]> best_weight(new (std::nothrow) double[footprint.cells]);
  std::unique_ptr<double[]> best_value(new (std::nothrow) double[footprint.cells]);
  if (!best_weight || !best_value) return fail(TileGridError::allocation_failed());
  auto out = allocate_cells(canvas.cells, kNaN);
  if (!out) return out;
  double* bw = best_weight.get();
  double* bv = best_value.get();
  double* dst = out.value().data();
  const std::uint64_t fc = footprint.cols;
  const std::uint64_t m = (n - s) / 2;

  // Visiting tiles in this order with the strict > below gives a tie to the tile visited first.
  const auto order = sort_tiles_by_row_col(tiles.size(), [&](std::size_t i) {
    return std::pair{tiles[i].row, tiles[i].col};
  });
  // Footprint rows are merged in independent bands; every cell still sees the tiles in order.
  constexpr std::uint64_t kBand = 32;
  // Ceiling division, for example 70 footprint rows give bands of 32, 32 and 6.
  const std::uint64_t bands = footprint.rows / kBand + (footprint.rows % kBand != 0);
  parallel_for(ExecutionPolicy::Parallel, bands, [&](std::size_t band) {
    const std::uint64_t y0 = band * kBand;
    const std::uint64_t y1 = std::min(footprint.rows, y0 + kBand);
    std::fill(bw + y0 * fc, bw + y1 * fc, -kInf);
    std::fill(bv + y0 * fc, bv + y1 * fc, kNaN);
    for (std::size_t t : order) {
      const GridTile& tile = tiles[t];
      const std::uint64_t top = tile.row * s;
      // A tile wholly above the band gives i0 ≥ n, and one wholly below gives i1 ≤ top, so neither
      // runs any row.
      const std::uint64_t i0 = std::max(y0, top) - top;
      const std::uint64_t i1 = std::min(y1, top + n);
      for (std::uint64_t i = i0; top + i < i1; ++i) {
        // Footprint columns start at tile.col·S, and footprint column x is canvas column x − m.
        const std::size_t base = (top + i) * fc + tile.col * s;
        const float* v = tile.values.data() + i * n;
        const double* w = weights.data() + i * n;
        for (std::uint64_t j = 0; j < n; ++j) {
          const double value = static_cast<double>(v[j]);
          // NaN and infinite values are skipped, so they never displace or claim a cell.
          if (!std::isfinite(value)) continue;
          if (w[j] > bw[base + j]) {
            bw[base + j] = w[j];
            bv[base + j] = value;
          }
        }
      }
    }
    // Canvas row y is footprint row y + m.
    for (std::uint64_t fy = std::max(y0, m); fy < y1 && fy - m < canvas.rows; ++fy) {
      // Only footprint rows m to m + R − 1 and columns m to m + C − 1 reach the canvas. Each band
      // writes its own canvas rows.
      std::copy_n(bv + fy * fc + m, canvas.cols, dst + (fy - m) * canvas.cols);
    }
  }, 1);
  return out;
}

void mask_distance_transform(std::span<const std::uint8_t> mask, std::size_t rows,
                             std::size_t cols, std::span<double> out) {
  if (rows == 0 || cols == 0) return;
  // Any real city-block distance is at most rows + cols − 2, so this value never wins a min
  // against one.
  const double far = static_cast<double>(rows + cols + 1);
  for (std::size_t i = 0; i < rows * cols; ++i) out[i] = mask[i] == 0 ? 0.0 : far;
  // City-block distance splits into a horizontal part and a vertical part. A two-way row pass
  // followed by a two-way column pass is therefore exact. Row 1,0,1,1 becomes far,0,far,far, then
  // far,0,1,2 forward, then 1,0,1,2 backward.
  for (std::size_t y = 0; y < rows; ++y) {
    double* d = out.data() + y * cols;
    for (std::size_t x = 1; x < cols; ++x) d[x] = std::min(d[x], d[x - 1] + 1.0);
    // Runs x = cols − 2 down to 0, and not at all when cols is 1.
    for (std::size_t x = cols - 1; x-- > 0;) d[x] = std::min(d[x], d[x + 1] + 1.0);
  }
  // Row by row, so each pass reads whole rows in memory order.
  for (std::size_t y = 1; y < rows; ++y) {
    double* d = out.data() + y * cols;
    const double* up = d - cols;
    for (std::size_t x = 0; x < cols; ++x) d[x] = std::min(d[x], up[x] + 1.0);
  }
  // Runs y = rows − 2 down to 0, and not at all when rows is 1.
  for (std::size_t y = rows - 1; y-- > 0;) {
    double* d = out.data() + y * cols;
    const double* down = d + cols;
    for (std::size_t x = 0; x < cols; ++x) d[x] = std::min(d[x], down[x] + 1.0);
  }
}

}  // namespace om::tiling
