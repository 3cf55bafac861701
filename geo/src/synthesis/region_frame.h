#pragma once
// The square grid laid on one planar region: in-plane axes (facades: u level, v up the wall;
// roofs and soffits: u along the hull edge of the smallest enclosing rectangle), the anchor the
// frame coordinates are measured from, the mean plane the sensors sit on, and the cell counts.
// Roofs and soffits at ground level get no frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "synthesis/scene.h"

namespace om::synthesis {

struct RegionFrame {
  std::array<double, 3> normal{};
  std::array<double, 3> u_axis{};
  std::array<double, 3> v_axis{};
  std::array<double, 3> anchor{};
  std::array<double, 3> plane_point{};
  double u_min = 0, v_min = 0;
  std::uint64_t nu_wide = 1, nv_wide = 1;  // saturating at 2^64 - 1
  std::uint32_t nu = 1, nv = 1;            // saturating at 2^32 - 1
  bool is_roof = false;
  bool is_downward = false;
};

inline constexpr double kGroundClearance = 0.5;

// One optional frame per region, in the regions' order.
std::vector<std::optional<RegionFrame>> frame_region(
    const SceneSolid& solid, std::span<const std::array<double, 3>> triangle_normals,
    std::span<const std::vector<std::size_t>> regions, double scene_min_z, double grid_size,
    std::uint32_t surfgrid_version);

// ceil((hi - lo) / g) as a cell count: negative or NaN gives 0, then 0 is raised to 1.
std::uint64_t wide_cell_count(double cells);
std::uint32_t cell_count(double cells);

// The smallest-rectangle direction of 2D points (Andrew's chain, first equal-area edge wins);
// (1, 0) when no hull edge exists. Exposed for the tests.
std::array<double, 2> min_rectangle_direction(std::vector<std::array<double, 2>> points);

}  // namespace om::synthesis
