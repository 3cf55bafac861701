#pragma once
// Terrain meshes as the ground-geometry group carries them (one mesh per member, metres of the
// site frame), checked strictly or prepared leniently for per-tile slicing. Preparation accepts
// any document: a mesh it cannot slice keeps its value and is later handed on whole.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "errors/tile_payload_error.h"
#include "json/json_document.h"

namespace om::terrain {

// A JSON value kept after its document is gone: its compact text (integers as read, other
// numbers in the canonical float layout), and its element count when it is an array.
struct JsonText {
  std::string text;
  std::optional<std::uint32_t> array_size;

  static JsonText of(json::Value value);
  static JsonText null() { return {"null", std::nullopt}; }
};

struct JsonMember {
  std::string key;
  JsonText value;
};

struct PlanPoint {
  double x;
  double y;
};

struct PreparedTerrainMesh {
  std::string key;
  std::vector<JsonMember> siblings;  // every member but `coordinates` and `indices`, in order
  std::vector<double> coordinates;   // x, y, z per vertex; empty when not read
  std::vector<PlanPoint> triangle_min;
  std::vector<PlanPoint> triangle_max;
  std::optional<std::vector<std::uint32_t>> indices;  // present exactly when sliceable
  // Set only for a buffer entry that cannot be sliced: its coordinates and indices as given.
  std::optional<std::pair<std::vector<double>, std::vector<std::uint32_t>>> raw_arrays;
  JsonText source = JsonText::null();  // the whole value of a JSON mesh that is not sliceable
  // The mesh object's own `indices` value, kept for the passthrough of a mesh whose coordinates
  // were read but whose indices failed.
  std::optional<JsonText> own_indices;

  bool sliceable() const { return indices.has_value(); }
  std::size_t triangle_count() const { return triangle_min.size(); }
};

// The first member that is not a well-formed triangle mesh, as "Terrain '{key}': {message}".
Status<TilePayloadError> validate_terrain_meshes(std::span<const json::Member> members);
Status<TilePayloadError> validate_terrain_meshes(json::Value document);

// One prepared mesh per member, in order. Never fails.
std::vector<PreparedTerrainMesh> prepare_terrain_meshes(std::span<const json::Member> members);
std::vector<PreparedTerrainMesh> prepare_terrain_meshes(json::Value document);
PreparedTerrainMesh prepare_terrain_mesh(std::string_view key, json::Value value);

// Appends the plan bounds of every whole triangle of `indices` (a trailing partial triangle is
// ignored). Every index must address a vertex of `mesh.coordinates`.
void terrain_triangle_bounds(PreparedTerrainMesh& mesh, std::span<const std::uint32_t> indices);

}  // namespace om::terrain
