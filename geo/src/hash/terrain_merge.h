#pragma once
// The canonical merge of terrain patches into one mesh, independent of the order the patches
// come in, so the mesh a client culls against and the leaf it reports can never disagree.

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "errors/wire_error.h"
#include "surfgrid/terrain_entry.h"

namespace om::hash {

using surfgrid::TerrainEntry;

struct TerrainMesh {
  std::vector<double> coordinates;
  std::vector<std::uint32_t> indices;
};

// Entries sorted by (leaf, coordinate bits, indices), concatenated with indices rebased. An empty
// list is refused: a terrain-less scene is the absence of a terrain, never an empty merge.
Result<TerrainMesh, WireError> merge_terrain_entries(std::span<const TerrainEntry> entries);

}  // namespace om::hash
