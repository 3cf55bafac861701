#pragma once
// The two ways a capture's ground-geometry object becomes one merged terrain mesh, and the
// terrain-alignment vocabulary that decides whether a capture's buildings are seated on it.
//
// The builders differ on purpose: `capture_terrain` (the terrain hash and the cull sampler of
// synthesis) accepts nested arrays, keeps JSON coordinates at full precision and keeps meshes
// without triangles; `ground_geometry_terrain` (the seating terrain) reads every mesh as the wire
// reader does (flat forms, binary32 coordinates) and drops meshes without triangles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_document.h"
#include "core/result.h"
#include "core/word_table.h"
#include "hash/terrain_merge.h"
#include "json/json_document.h"

namespace om::capture {

using hash::TerrainMesh;

struct GroundMeshValue {
  std::vector<double> coordinates;
  std::vector<std::uint32_t> indices;
};

// One ground member; every refusal reads "ground geometry {id}: {reason}".
Result<GroundMeshValue, std::string> read_ground_mesh_value(std::string_view id, json::Value value);

// None for no ground or an object without members.
Result<std::optional<TerrainMesh>, std::string> capture_terrain(std::optional<json::Value> ground);
Result<std::optional<TerrainMesh>, std::string> ground_geometry_terrain(std::optional<json::Value> ground);

enum class TerrainAlignment : std::uint8_t { AutoAlign, AssumeAligned, AsIs };
// The refusal is written by parse_terrain_alignment itself (it quotes a bounded prefix).
inline constexpr auto kTerrainAlignments = make_word_table<TerrainAlignment>(
    "{0}", {{TerrainAlignment::AutoAlign, "auto-align"},
            {TerrainAlignment::AssumeAligned, "assume-aligned"},
            {TerrainAlignment::AsIs, "as-is"}});

// An unrecognized word is quoted up to this many characters (Unicode scalars).
inline constexpr std::size_t kAlignmentQuoteChars = 64;

// Whether to seat: no value or a value that is not a string seats, and so does "auto-align".
Result<bool, std::string> parse_terrain_alignment(const std::optional<AlignmentValue>& value);

// A capture document's own rule, asked only when it has a ground object: an absent member
// leaves the buildings as they are.
Result<bool, std::string> capture_seats(const FacadeCapture& capture);

}  // namespace om::capture
