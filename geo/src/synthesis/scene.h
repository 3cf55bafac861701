#pragma once
// The scene of one synthesis: every entity with at least one triangle read, checked, cleaned and
// hashed into a solid, the solids in an order that depends only on their content (entity hash,
// then uuid, byte-wise), and the scene's one ground level.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "errors/surface_errors.h"
#include "mesh/mesh_edge_keys.h"
#include "surfgrid/surfgrid_params.h"
#include "synthesis/occluder_slot.h"
#include "synthesis/synth_args.h"
#include "wire/wire_mesh.h"

namespace om::synthesis {

struct SceneSolid {
  std::string uuid;
  std::string entity_hash;               // 64 lowercase hex, over the welded mesh
  std::vector<std::uint32_t> triangles;  // three corners a triangle
  mesh::EdgeKeyList edges;               // every edge use, sorted by key then triangle
  std::vector<double> vertices;          // x, y, z at binary32 precision

  std::size_t triangle_count() const { return triangles.size() / 3; }
};

struct SurfgridScene {
  std::vector<SceneSolid> solids;
  double scene_min_z = 0;  // +infinity for an empty scene
  std::unique_ptr<OccluderSlot> occluder = std::make_unique<OccluderSlot>();
};

// The entries of a parsed geometries map, read and cleaned side by side; the first failing entry
// in map order is the refusal.
Result<SurfgridScene, SurfgridError> collect_scene_solids(std::span<const GeometryEntry> entries,
                                                          surfgrid::MeshCleaning cleaning);

// Meshes the caller has read already (or why reading failed), consumed; the list's order decides
// which failure is reported.
struct ParsedEntity {
  std::string key;
  Result<wire::WireMesh, std::string> mesh;
};
Result<SurfgridScene, SurfgridError> collect_parsed_solids(std::vector<ParsedEntity> entities,
                                                           surfgrid::MeshCleaning cleaning);

// Meshes the caller keeps (read and prepared once, counted many times): borrowed, never moved.
struct BorrowedEntity {
  std::string_view key;
  const wire::WireMesh* mesh = nullptr;
};
Result<SurfgridScene, SurfgridError> collect_borrowed_solids(std::span<const BorrowedEntity> entities,
                                                             surfgrid::MeshCleaning cleaning);

}  // namespace om::synthesis
