#pragma once
// One terrain mesh as synthesis culls against it and as the terrain hashes read it: views over
// the caller's coordinates and indices.

#include <cstdint>
#include <span>

namespace om::surfgrid {

struct TerrainEntry {
  std::span<const double> coordinates;  // x, y, z per vertex, tile-local metres
  std::span<const std::uint32_t> indices;
};

}  // namespace om::surfgrid
