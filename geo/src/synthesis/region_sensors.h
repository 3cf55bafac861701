#pragma once
// One framed region walked into sensors: points, the region's normal, covered fractions, clipped
// cell triangles, the cell map and the outline in grid units.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "synthesis/region_frame.h"
#include "synthesis/region_walk.h"

namespace om::synthesis {

// The cell-map entry of a cell without a sensor. Never a sensor index: the walks that may run are
// bounded to 2^32 - 1 cells in all, so every index is below it.
inline constexpr std::uint32_t kNoSensor = std::numeric_limits<std::uint32_t>::max();

struct RegionSensors {
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<double, 3>> normals;
  std::vector<float> cell_area;              // empty without partial cells
  std::vector<float> cell_tris;              // 9 values a triangle, sensors in order
  std::vector<std::uint32_t> cell_tri_counts;  // values per sensor; empty unless emitted
  std::vector<std::uint32_t> cell_map;       // nu × nv, v outer; kNoSensor for none
  std::vector<float> outline;                // 6 values a triangle
  std::array<double, 3> origin{};
  std::array<double, 3> u_axis{}, v_axis{};
  std::uint32_t nu = 1, nv = 1;
};

struct RegionBuild {
  std::optional<RegionSensors> sensors;  // none without a frame or without a kept sensor
  std::uint64_t culled = 0;              // sensors removed below the terrain
};

RegionBuild build_region_sensors(const WalkContext& ctx, std::span<const std::size_t> region,
                                 const std::optional<RegionFrame>& frame);

}  // namespace om::synthesis
