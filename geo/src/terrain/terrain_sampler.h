#pragma once
// The height index of one terrain mesh: square plan cells of the mean triangle extent, each
// listing the triangles whose plan box touches it; a query tests only its cell's triangles and
// answers the highest barycentric height within a 1e-9 margin. Plain binary64 on purpose: an
// exact predicate would move answers on edges, where neighbouring callers rely on these bits.
//
// Listings are bounded: a triangle whose box spans many cells (one 10 km sheet among centimetre
// facets) would list itself in billions of them. Past `kSamplerListingsPerTriangle` listings per
// triangle (or `kSamplerListingsFloor`, whichever is larger) the widest triangles are kept once
// in a side list instead, tested by their cell range at query time and merged in triangle order,
// so every height and ceiling is the one full listing would give. The side list is itself
// indexed by coarser cells (the fine cell index shifted right by a per-triangle level, so that
// no side triangle lists more than `kSideCellsPerTriangle` coarse cells): a query meets the side
// triangles near it, not all of them.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "flat_table/growth_safe_table.h"

namespace om::terrain {

inline constexpr std::uint64_t kSamplerListingsPerTriangle = 16;
inline constexpr std::uint64_t kSamplerListingsFloor = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kSideCellsPerTriangle = 16;
inline constexpr double kSamplerDefaultCell = 8.0;
inline constexpr double kBarycentricMargin = 1e-9;
inline constexpr double kPlanDegenerateDet = 2.220446049250313e-16;
// The dense grid may spend this many cell slots per triangle (or kDenseCellsFloor cells).
inline constexpr std::int64_t kDenseCellsPerTriangle = 16;
inline constexpr std::int64_t kDenseCellsFloor = 65536;

struct CellRange {
  std::int64_t x0, x1, y0, y1;
  bool contains(std::int64_t cx, std::int64_t cy) const {
    return cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1;
  }
};

class TerrainSampler {
 public:
  // Views both arrays: the caller keeps them alive and unchanged while the sampler lives.
  // `listing_budget` replaces the default bound on listings (tests reach the side list with it).
  static std::optional<TerrainSampler> build(std::span<const double> coordinates,
                                             std::span<const std::uint32_t> indices,
                                             std::optional<std::uint64_t> listing_budget = std::nullopt);

  std::optional<double> height(double x, double y) const;
  // The dense form's ceiling of the point's cell (minus infinity when empty); absent in the
  // sparse form or outside the grid.
  std::optional<double> ceiling(double x, double y) const;

  double cell_size() const { return cell_size_; }
  bool dense() const { return dense_; }
  std::int64_t min_cell_x() const { return min_cell_x_; }
  std::int64_t min_cell_y() const { return min_cell_y_; }
  std::int64_t cells_x() const { return cells_x_; }
  std::int64_t cells_y() const { return cells_y_; }
  std::size_t side_count() const { return side_.size(); }
  std::size_t listing_count() const { return cell_triangles_.size(); }

 private:
  struct Wide {
    std::uint32_t triangle;
    CellRange range;
    double ceiling;
  };

  std::int64_t cell_of(double v) const;
  bool in_grid(std::int64_t cx, std::int64_t cy) const;
  // The triangles listed in cell (cx, cy), ascending; empty when none.
  std::span<const std::uint32_t> listed(std::int64_t cx, std::int64_t cy) const;
  // The height of one triangle at (x, y), or nothing when the point is outside it.
  std::optional<double> triangle_height(std::uint32_t t, double x, double y) const;

  std::span<const double> coords_;
  std::span<const std::uint32_t> indices_;
  double cell_size_ = kSamplerDefaultCell;
  bool dense_ = false;
  std::int64_t min_cell_x_ = 0, min_cell_y_ = 0, cells_x_ = 0, cells_y_ = 0;
  // Dense: one range per cell; sparse: one range per occupied cell through `sparse_`.
  std::vector<std::uint32_t> cell_offsets_;
  std::vector<std::uint32_t> cell_triangles_;
  std::vector<double> cell_ceiling_;
  flat_table::Map<std::pair<std::int64_t, std::int64_t>, std::uint32_t> sparse_;
  // Side triangles at one coarseness: coarse cell (cx >> shift, cy >> shift) to the ascending
  // positions in `side_` of the triangles whose range meets it.
  struct SideLevel {
    int shift;
    flat_table::Map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint32_t>> cells;
  };

  // Positions in `side_` of the side triangles whose cell range holds (cx, cy), ascending.
  void side_hits(std::int64_t cx, std::int64_t cy, std::vector<std::uint32_t>& out) const;
  void index_side();

  std::vector<Wide> side_;  // ascending by triangle
  std::vector<SideLevel> side_levels_;
};

// The free-function spelling the callers use.
inline std::optional<TerrainSampler> build_terrain_sampler(std::span<const double> coordinates,
                                                           std::span<const std::uint32_t> indices) {
  return TerrainSampler::build(coordinates, indices);
}
inline std::optional<double> sample_terrain_height(const TerrainSampler& s, double x, double y) {
  return s.height(x, y);
}
inline std::optional<double> terrain_cell_ceiling(const TerrainSampler& s, double x, double y) {
  return s.ceiling(x, y);
}

}  // namespace om::terrain
