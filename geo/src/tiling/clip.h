#pragma once
// The area polygon against a metre grid: projection of its outer ring about the south-west
// corner of the ring's bounding box, the geographic bounds of a tile grid laid out from that
// corner, and the scanline clip that blanks every cell whose centre lies outside a metre ring.
//
// Cell-centre rule: a cell keeps its value when an odd number of its row's crossings lie
// strictly east of its centre (even-odd). With the half-open crossing test, an axis-aligned
// rectangle keeps centres on its west and south sides and blanks those on its east and north.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"

namespace om::tiling {

using MetrePoint = std::array<double, 2>;  // x east, y north

struct LocalRing {
  std::vector<MetrePoint> points;
  double origin_lon;
  double origin_lat;
};

struct GeoBounds {
  double min_lon, min_lat, max_lon, max_lat;
};

// The outer ring in metres about its corner, positions that are not [number, number, …] passed
// over and a repeated closing point dropped; nothing when fewer than two positions remain.
std::optional<LocalRing> polygon_to_local_meters(json::Value polygon);

// The bounds of num_rows × num_cols tiles of `step_m` metres from the ring's corner; nothing when
// the grid is empty or any position of the outer ring is unusable.
std::optional<GeoBounds> polygon_grid_bbox(json::Value polygon, std::uint64_t num_rows,
                                           std::uint64_t num_cols, double step_m);

// The x positions where the ring's edges cross the line at `y`, ascending (IEEE total order),
// into `out` (cleared first; the caller reuses it for every line).
void scanline_crossings(std::span<const MetrePoint> ring, double y, std::vector<double>& out);

struct ClipGrid {
  std::uint64_t rows;
  std::uint64_t cols;
  double origin_x;
  double origin_y;
  double cell_size_m;
};

// Calls blank(row, first_col, end_col) for every run of cells the ring leaves out, row by row.
// A ring of two points or fewer leaves out every cell.
template <class Blank>
void clip_runs(const ClipGrid& g, std::span<const MetrePoint> ring, Blank&& blank);

// Rows × cols cells, row-major, blanked in place with NaN.
void clip_cells(std::span<float> cells, const ClipGrid& g, std::span<const MetrePoint> ring);

// The documents of the host functions; refusals as the host sees them.
Result<std::string, std::string> project_polygon_document(std::string_view polygon_json);
Result<std::string, std::string> grid_bounds_document(std::string_view polygon_json,
                                                      std::uint64_t num_rows,
                                                      std::uint64_t num_cols,
                                                      std::string_view config_json);
Result<std::string, std::string> clip_grid_document(std::string_view grid_bin, std::uint64_t rows,
                                                    std::uint64_t cols,
                                                    std::string_view polygon_meters_json,
                                                    double origin_x, double origin_y,
                                                    double cell_size_m);

// ---- implementation of the template ----------------------------------------------------------

namespace detail {
// Cells of one row the ring leaves out, given its ascending crossings.
template <class Blank>
void clip_row(const ClipGrid& g, std::uint64_t r, std::span<const double> xs, Blank& blank) {
  const std::size_t m = xs.size();
  const auto centre = [&](std::uint64_t c) {
    return (static_cast<double>(c) + 0.5) * g.cell_size_m + g.origin_x;
  };
  if (m == 0) {
    blank(r, std::uint64_t{0}, g.cols);
    return;
  }
  const bool spans = g.cell_size_m > 0 && std::isfinite(g.cell_size_m) && std::isfinite(g.origin_x);
  if (spans) {
    // Centres grow with the column: between two crossings every centre has the same count of
    // crossings east of it, so each span is found by one binary search.
    std::uint64_t start = 0;
    for (std::size_t n = 0; n < m; ++n) {
      std::uint64_t lo = start, hi = g.cols;
      while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (centre(mid) >= xs[n]) hi = mid;
        else lo = mid + 1;
      }
      if ((m - n) % 2 == 0 && lo > start) blank(r, start, lo);
      start = lo;
    }
    if (start < g.cols) blank(r, start, g.cols);
    return;
  }
  // Any other centres: count the crossings at or west of each centre.
  std::size_t cursor = 0;
  double previous = 0;
  bool have_previous = false;
  std::uint64_t run = 0;
  bool in_run = false;
  for (std::uint64_t c = 0; c < g.cols; ++c) {
    const double x = centre(c);
    std::size_t west;
    if (std::isnan(x)) {
      west = m;
      have_previous = false;
    } else {
      if (!have_previous || x < previous) {
        cursor = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin());
      } else {
        while (cursor < m && xs[cursor] <= x) ++cursor;
      }
      west = cursor;
      previous = x;
      have_previous = true;
    }
    const bool out = (m - west) % 2 == 0;
    if (out && !in_run) {
      run = c;
      in_run = true;
    } else if (!out && in_run) {
      blank(r, run, c);
      in_run = false;
    }
  }
  if (in_run) blank(r, run, g.cols);
}
}  // namespace detail

template <class Blank>
void clip_runs(const ClipGrid& g, std::span<const MetrePoint> ring, Blank&& blank) {
  if (g.rows == 0 || g.cols == 0) return;
  if (ring.size() <= 2) {
    for (std::uint64_t r = 0; r < g.rows; ++r) blank(r, std::uint64_t{0}, g.cols);
    return;
  }
  std::vector<double> xs;
  xs.reserve(ring.size());
  for (std::uint64_t r = 0; r < g.rows; ++r) {
    const double y = (static_cast<double>(r) + 0.5) * g.cell_size_m + g.origin_y;
    scanline_crossings(ring, y, xs);
    detail::clip_row(g, r, xs, blank);
  }
}

}  // namespace om::tiling
