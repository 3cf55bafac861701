/*
 * Builds and queries a plan-cell height index over one terrain mesh. build validates the arrays
 * and sets the cell size to the mean over triangles of the larger plan extent. It then computes
 * each triangle's cell range, z ceiling and listing count. Triangles whose count exceeds the
 * threshold go to the side list, which index_side indexes by coarse cells. The rest are listed
 * cell by cell in prefix-sum arrays, either on a dense grid or in a sparse map of occupied cells.
 * height merges a cell's listing with the side hits in ascending triangle order and keeps the
 * highest barycentric height; ceiling answers only in the dense form.
 */
#include "terrain/terrain_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "space_boundary/listing_share.h"

namespace om::terrain {
namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
// Listing counts and offsets are stored as u32, so totals and budgets are capped here.
constexpr std::uint64_t kU32Max = 0xFFFFFFFFu;

// floor(v) as a signed 64-bit integer: NaN to 0, out-of-range values saturated.
std::int64_t saturate_i64(double v) {
  // Values at or beyond ±2^63 saturate rather than overflow the cast. Callers floor the value
  // first, so truncation toward zero equals floor.
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// lo 2 and hi 5 give 4 cells. The full range INT64_MIN to INT64_MAX gives 2^64-1 instead of
// wrapping to 0.
std::uint64_t span_of(std::int64_t lo, std::int64_t hi) {
  // hi >= lo always; the width fits in u64 but not always in i64.
  const std::uint64_t w = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  return w == std::numeric_limits<std::uint64_t>::max() ? w : w + 1;
}

using space_boundary::saturating_add;
using space_boundary::saturating_mul;

// Calls f(cx, cy) for every cell of r, rows outer, columns inner.
template <class F>
void for_each_cell(const CellRange& r, F&& f) {
  // The bounds are inclusive and tested after the call instead of with `<=`, so a range ending at
  // INT64_MAX ends without incrementing past it.
  for (std::int64_t cy = r.y0;; ++cy) {
    for (std::int64_t cx = r.x0;; ++cx) {
      f(cx, cy);
      if (cx == r.x1) break;
    }
    if (cy == r.y1) break;
  }
}

}  // namespace

// With 8 m cells, x = -0.5 falls in cell -1 and x = 8.0 in cell 1.
std::int64_t TerrainSampler::cell_of(double v) const { return saturate_i64(std::floor(v / cell_size_)); }

std::optional<TerrainSampler> TerrainSampler::build(std::span<const double> coordinates,
                                                    std::span<const std::uint32_t> indices,
                                                    std::optional<std::uint64_t> listing_budget) {
  // Partial triples, out-of-range indices and non-finite coordinates refuse the whole mesh.
  if (coordinates.size() % 3 != 0 || indices.size() % 3 != 0) return std::nullopt;
  const std::size_t v = coordinates.size() / 3;
  for (const std::uint32_t i : indices) {
    if (i >= v) return std::nullopt;
  }
  for (const double c : coordinates) {
    if (!std::isfinite(c)) return std::nullopt;
  }
  TerrainSampler s;
  s.coords_ = coordinates;
  s.indices_ = indices;
  const std::size_t t = indices.size() / 3;
  // With no triangles, the sampler stays sparse and empty, so every height query answers nothing.
  if (t == 0) return s;

  const double* c = coordinates.data();
  const auto corner = [&](std::size_t tri, int k) { return c + 3 * std::size_t{indices[3 * tri + k]}; };
  double sum = 0.0;
  for (std::size_t tri = 0; tri < t; ++tri) {
    const double* p0 = corner(tri, 0);
    const double* p1 = corner(tri, 1);
    const double* p2 = corner(tri, 2);
    const double w = std::max({p0[0], p1[0], p2[0]}) - std::min({p0[0], p1[0], p2[0]});
    const double h = std::max({p0[1], p1[1], p2[1]}) - std::min({p0[1], p1[1], p2[1]});
    // Triangles with plan extents 2 and 4 give a mean cell size of 3.
    sum += std::max(w, h);
  }
  const double mean = sum / static_cast<double>(t);
  // When every triangle has zero plan extent, the mean is 0 and the default cell is used.
  s.cell_size_ = (std::isfinite(mean) && mean > 0.0) ? mean : kSamplerDefaultCell;

  std::vector<CellRange> ranges(t);
  std::vector<double> ceilings(t);
  std::vector<std::uint64_t> counts(t);
  std::uint64_t total = 0;
  std::int64_t min_x = std::numeric_limits<std::int64_t>::max(), max_x = std::numeric_limits<std::int64_t>::min();
  std::int64_t min_y = min_x, max_y = max_x;
  for (std::size_t tri = 0; tri < t; ++tri) {
    const double* p[3] = {corner(tri, 0), corner(tri, 1), corner(tri, 2)};
    const double lo_x = std::min({p[0][0], p[1][0], p[2][0]}), hi_x = std::max({p[0][0], p[1][0], p[2][0]});
    const double lo_y = std::min({p[0][1], p[1][1], p[2][1]}), hi_y = std::max({p[0][1], p[1][1], p[2][1]});
    const double zmax = std::max({p[0][2], p[1][2], p[2][2]}), zmin = std::min({p[0][2], p[1][2], p[2][2]});
    CellRange r{s.cell_of(lo_x), s.cell_of(hi_x), s.cell_of(lo_y), s.cell_of(hi_y)};
    ranges[tri] = r;
    // zmax is padded by (max(|zmax|,|zmin|)+1)·1e-6: for z from 90 to 100, the ceiling is 100 +
    // 101e-6.
    ceilings[tri] = zmax + (std::max(std::abs(zmax), std::abs(zmin)) + 1.0) * 1e-6;
    counts[tri] = saturating_mul(span_of(r.x0, r.x1), span_of(r.y0, r.y1));
    total = saturating_add(total, counts[tri]);
    min_x = std::min(min_x, r.x0);
    max_x = std::max(max_x, r.x1);
    min_y = std::min(min_y, r.y0);
    max_y = std::max(max_y, r.y1);
  }

  // The form full listing would choose, decided over every triangle.
  std::int64_t cells_x = 0, cells_y = 0, cells = 0;
  // The grid spans every triangle, side ones included. Its size is computed with overflow checks,
  // and it is dense only within max(16·t, 65536) cells and when the total listings fit the u32
  // offsets; with 100 triangles, the floor allows up to 65536 cells.
  bool dense = !__builtin_sub_overflow(max_x, min_x, &cells_x) &&
               !__builtin_add_overflow(cells_x, 1, &cells_x) &&
               !__builtin_sub_overflow(max_y, min_y, &cells_y) &&
               !__builtin_add_overflow(cells_y, 1, &cells_y) &&
               !__builtin_mul_overflow(cells_x, cells_y, &cells) &&
               cells <= std::max(kDenseCellsPerTriangle * static_cast<std::int64_t>(t), kDenseCellsFloor) &&
               total <= kU32Max;

  // By default, max(16·t, 2^20) listings, capped at u32: 1000 triangles get 1048576.
  const std::uint64_t budget = std::min(
      listing_budget.value_or(std::max(saturating_mul(kSamplerListingsPerTriangle, t), kSamplerListingsFloor)),
      kU32Max);
  // When everything fits the budget, the threshold is the maximum value, so no triangle goes to
  // the side list.
  const std::uint64_t threshold =
      total <= budget ? std::numeric_limits<std::uint64_t>::max() : space_boundary::listing_threshold(counts, budget);
  std::vector<std::uint32_t> narrow;
  narrow.reserve(t);
  // Triangles are visited in ascending order, so side_ and narrow are ascending, and so is each
  // cell listing filled from narrow.
  for (std::size_t tri = 0; tri < t; ++tri) {
    if (counts[tri] > threshold) {
      s.side_.push_back({static_cast<std::uint32_t>(tri), ranges[tri], ceilings[tri]});
    } else {
      narrow.push_back(static_cast<std::uint32_t>(tri));
    }
  }
  // The side index is built before the form is chosen, so both dense and sparse samplers use it.
  s.index_side();

  if (dense) {
    s.dense_ = true;
    s.min_cell_x_ = min_x;
    s.min_cell_y_ = min_y;
    s.cells_x_ = cells_x;
    s.cells_y_ = cells_y;
    const std::size_t n = static_cast<std::size_t>(cells);
    // Row-major slots: with min cell (-2,0) and cells_x 5, cell (1,3) is slot 3 + 3·5 = 18. Counts
    // go into slot+1, are prefix-summed into offsets and then filled through the `next` cursors.
    // Cells listing nothing keep a minus-infinity ceiling; side triangles are added to the ceiling
    // at query time.
    s.cell_offsets_.assign(n + 1, 0);
    s.cell_ceiling_.assign(n, kMinusInf);
    const auto slot = [&](std::int64_t cx, std::int64_t cy) {
      return static_cast<std::size_t>((cx - min_x) + (cy - min_y) * cells_x);
    };
    for (const std::uint32_t tri : narrow) {
      for_each_cell(ranges[tri], [&](std::int64_t cx, std::int64_t cy) { ++s.cell_offsets_[slot(cx, cy) + 1]; });
    }
    for (std::size_t k = 0; k < n; ++k) s.cell_offsets_[k + 1] += s.cell_offsets_[k];
    s.cell_triangles_.resize(s.cell_offsets_[n]);
    std::vector<std::uint32_t> next(s.cell_offsets_.begin(), s.cell_offsets_.end() - 1);
    for (const std::uint32_t tri : narrow) {
      const double ceil = ceilings[tri];
      for_each_cell(ranges[tri], [&](std::int64_t cx, std::int64_t cy) {
        const std::size_t k = slot(cx, cy);
        s.cell_triangles_[next[k]++] = tri;
        if (ceil > s.cell_ceiling_[k]) s.cell_ceiling_[k] = ceil;
      });
    }
    return s;
  }

  // Sparse: occupied cells only, laid out by prefix sums like the grid.
  std::vector<std::uint32_t> cell_counts;
  for (const std::uint32_t tri : narrow) {
    for_each_cell(ranges[tri], [&](std::int64_t cx, std::int64_t cy) {
      const auto [it, inserted] = s.sparse_.try_emplace(std::pair{cx, cy}, static_cast<std::uint32_t>(cell_counts.size()));
      if (inserted) cell_counts.push_back(0);
      ++cell_counts[it->second];
    });
  }
  s.cell_offsets_.assign(cell_counts.size() + 1, 0);
  for (std::size_t k = 0; k < cell_counts.size(); ++k) s.cell_offsets_[k + 1] = s.cell_offsets_[k] + cell_counts[k];
  s.cell_triangles_.resize(s.cell_offsets_.back());
  std::vector<std::uint32_t> next(s.cell_offsets_.begin(), s.cell_offsets_.end() - 1);
  for (const std::uint32_t tri : narrow) {
    for_each_cell(ranges[tri], [&](std::int64_t cx, std::int64_t cy) {
      s.cell_triangles_[next[s.sparse_.find(std::pair{cx, cy})->second]++] = tri;
    });
  }
  return s;
}

// Compared against the last cell rather than by subtraction: a saturated cell far outside the
// grid would overflow the difference.
bool TerrainSampler::in_grid(std::int64_t cx, std::int64_t cy) const {
  return cx >= min_cell_x_ && cy >= min_cell_y_ && cx <= min_cell_x_ + (cells_x_ - 1) &&
         cy <= min_cell_y_ + (cells_y_ - 1);
}

// A side range of 100 by 1 fine cells spans 25 coarse cells at shift 2 and 13 at shift 3, so it is
// stored at shift 3.
void TerrainSampler::index_side() {
  for (std::uint32_t p = 0; p < side_.size(); ++p) {
    const CellRange& r = side_[p].range;
    // The finest level at which the range spans few coarse cells; at 63 every range spans at
    // most 2 x 2.
    int shift = 0;
    while (shift < 63 && saturating_mul(span_of(r.x0 >> shift, r.x1 >> shift),
                                        span_of(r.y0 >> shift, r.y1 >> shift)) > kSideCellsPerTriangle) {
      ++shift;
    }
    auto level = std::find_if(side_levels_.begin(), side_levels_.end(),
                              [&](const SideLevel& l) { return l.shift == shift; });
    // Levels are created on demand, one per distinct shift, and a query probes each of them.
    if (level == side_levels_.end()) level = side_levels_.insert(side_levels_.end(), SideLevel{shift, {}});
    const CellRange coarse{r.x0 >> shift, r.x1 >> shift, r.y0 >> shift, r.y1 >> shift};
    for_each_cell(coarse, [&](std::int64_t cx, std::int64_t cy) { level->cells[std::pair{cx, cy}].push_back(p); });
  }
}

// Coarse cells give candidates and `contains` keeps the exact hits. Each triangle sits in one
// level, so there are no duplicates. Sorting the positions puts the triangles in ascending order,
// because side_ is ascending by triangle.
void TerrainSampler::side_hits(std::int64_t cx, std::int64_t cy, std::vector<std::uint32_t>& out) const {
  out.clear();
  for (const SideLevel& level : side_levels_) {
    const auto it = level.cells.find(std::pair{cx >> level.shift, cy >> level.shift});
    if (it == level.cells.end()) continue;
    for (const std::uint32_t p : it->second) {
      if (side_[p].range.contains(cx, cy)) out.push_back(p);
    }
  }
  std::sort(out.begin(), out.end());
}

std::span<const std::uint32_t> TerrainSampler::listed(std::int64_t cx, std::int64_t cy) const {
  std::size_t k;
  if (dense_) {
    // Outside the dense grid, or in an unoccupied sparse cell, there is no listing.
    if (!in_grid(cx, cy)) return {};
    k = static_cast<std::size_t>((cx - min_cell_x_) + (cy - min_cell_y_) * cells_x_);
  } else {
    const auto it = sparse_.find(std::pair{cx, cy});
    if (it == sparse_.end()) return {};
    k = it->second;
  }
  return std::span<const std::uint32_t>(cell_triangles_).subspan(cell_offsets_[k], cell_offsets_[k + 1] - cell_offsets_[k]);
}

std::optional<double> TerrainSampler::triangle_height(std::uint32_t t, double x, double y) const {
  const double* c = coords_.data();
  const double* p0 = c + 3 * std::size_t{indices_[3 * std::size_t{t}]};
  const double* p1 = c + 3 * std::size_t{indices_[3 * std::size_t{t} + 1]};
  const double* p2 = c + 3 * std::size_t{indices_[3 * std::size_t{t} + 2]};
  const double x0 = p0[0], y0 = p0[1], x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1];
  // det is twice the signed plan area. Triangles at or below kPlanDegenerateDet are treated as
  // holding no point.
  const double det = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
  if (std::abs(det) <= kPlanDegenerateDet) return std::nullopt;
  const double dx = x - x0;
  const double dy = y - y0;
  // u weights p1, v weights p2 and w weights p0. For corners (0,0,0), (1,0,10), (0,1,20) at
  // (0.25,0.25): det 1, u 0.25, v 0.25, w 0.5, height 7.5.
  const double u = ((y2 - y0) * dx - dy * (x2 - x0)) / det;
  const double v = ((x1 - x0) * dy - dx * (y1 - y0)) / det;
  if (v < -kBarycentricMargin) return std::nullopt;
  if (u < -kBarycentricMargin) return std::nullopt;
  const double w = (1.0 - u) - v;
  if (w < -kBarycentricMargin) return std::nullopt;
  // The grouping of the sum fixes the result bits that the header says neighbouring callers rely
  // on.
  return (w * p0[2] + u * p1[2]) + v * p2[2];
}

std::optional<double> TerrainSampler::height(double x, double y) const {
  const std::int64_t cx = cell_of(x);
  const std::int64_t cy = cell_of(y);
  const std::span<const std::uint32_t> list = listed(cx, cy);
  std::optional<double> best;
  const auto consider = [&](std::uint32_t t) {
    const auto z = triangle_height(t, x, y);
    // A NaN best is replaced by any later height, because every comparison with NaN is false.
    if (z && (!best || *z > *best || std::isnan(*best))) best = z;
  };
  // Merged in triangle order with the side list: ties between equal heights of opposite sign
  // (and NaN heights) keep the answer full listing would give.
  std::size_t i = 0;
  // Before each side triangle, all listed triangles with lower indices are considered, so the
  // order matches one merged ascending list.
  if (!side_.empty()) {
    std::vector<std::uint32_t> hits;
    side_hits(cx, cy, hits);
    for (const std::uint32_t p : hits) {
      const std::uint32_t t = side_[p].triangle;
      while (i < list.size() && list[i] < t) consider(list[i++]);
      consider(t);
    }
  }
  while (i < list.size()) consider(list[i++]);
  return best;
}

std::optional<double> TerrainSampler::ceiling(double x, double y) const {
  // The sparse form has no per-cell ceilings to answer with.
  if (!dense_) return std::nullopt;
  const std::int64_t cx = cell_of(x);
  const std::int64_t cy = cell_of(y);
  if (!in_grid(cx, cy)) return std::nullopt;
  double value = cell_ceiling_[static_cast<std::size_t>((cx - min_cell_x_) + (cy - min_cell_y_) * cells_x_)];
  if (!side_.empty()) {
    std::vector<std::uint32_t> hits;
    side_hits(cx, cy, hits);
    // Side triangles are not in cell_ceiling_, so their ceilings raise the value here.
    for (const std::uint32_t p : hits) value = std::max(value, side_[p].ceiling);
  }
  return value;
}

}  // namespace om::terrain
