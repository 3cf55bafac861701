#pragma once
// A host's own solids and sensor points seated on a terrain mesh of their frame (the terrain
// drape, base vertices kept rigid), and the read-only twin that lists what lies outside the
// seating band. Both take the solids as one JSON object {id: mesh} and the terrain as two flat
// lists, and answer compact JSON.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conform/conform_error.h"
#include "core/result.h"
#include "terrain/drape.h"
#include "terrain/terrain_sampler.h"

namespace om::conform {

struct SceneSolids {
  std::vector<std::string> ids;               // document order, unique
  std::vector<terrain::DrapeSolid> solids;    // positions at binary32 precision, as read
};

// The solids document: one JSON object of meshes, identifiers unique; every mesh is read only
// once the whole object has been read, the first failure as "solid {id}: {reason}".
Result<SceneSolids, ConformError> read_solids(std::string_view solids_json);

// The terrain sampler over the two lists, which it views; refused when either list is empty or
// the mesh does not build.
Result<terrain::TerrainSampler, ConformError> read_conform_terrain(std::span<const double> coordinates,
                                                                   std::span<const std::uint32_t> indices);

struct SceneArgs {
  std::string_view solids_json;
  std::span<const std::array<double, 3>> sensor_points;
  std::span<const double> terrain_coordinates;
  std::span<const std::uint32_t> terrain_indices;
  double skirt_depth_m = 0.5;
  double epsilon_m = 1.0;
};

// {"solids": {id: {"coordinates": [...], "indices": [...]}}, "sensor_points": [[x, y, z]],
// "report": {...}}. `mode` and `edge_rule` are judged after the solids and the terrain.
Result<std::string, ConformError> conform_scene(const SceneArgs& args, std::string_view mode,
                                                std::string_view edge_rule);

// The list of solids (then sensor points) outside the band, as [{"index", "kind", "base_z",
// "terrain_z", "residual_m"}]; the terrain under a solid follows the clamp rule always.
Result<std::string, ConformError> validate_scene_alignment(const SceneArgs& args);

}  // namespace om::conform
