/*
 * Turns wire meshes into the scene's solids. Each entry is converted by solid_of on its own
 * worker, which writes only its own slot. join_outcomes then either reports the first failure in
 * input order, or moves the solids out, sorts them by entity hash then uuid, and records the
 * lowest z. The three collect functions differ only in where the key and mesh come from.
 */
#include "synthesis/scene.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/parallel.h"
#include "mesh/solid_clean.h"

namespace om::synthesis {
namespace {

// What one entry gave: nothing (no triangle), a solid, or the entry's refusal.
using EntityOutcome = Result<std::optional<SceneSolid>, SurfgridError>;

// Flattens positions and triangles into flat arrays, checks them, then cleans them; clean_solid is
// told to skip cleaning when the mode is Off. An empty optional from clean_solid means the entity
// has no solid, not a refusal.
EntityOutcome solid_of(std::string key, const wire::WireMesh& mesh, surfgrid::MeshCleaning cleaning) {
  std::vector<double> positions;
  positions.reserve(3 * mesh.positions.size());
  for (const auto& p : mesh.positions) positions.insert(positions.end(), p.begin(), p.end());
  std::vector<std::uint32_t> faces;
  faces.reserve(3 * mesh.triangles.size());
  for (const auto& t : mesh.triangles) faces.insert(faces.end(), t.begin(), t.end());
  if (auto checked = mesh::check_solid_tile_local(key, positions, faces); !checked) {
    return fail(SurfgridError::mesh_failed(std::move(key), checked.error().text));
  }
  auto cleaned = mesh::clean_solid(key, std::move(positions), std::move(faces),
                                   cleaning == surfgrid::MeshCleaning::Off);
  if (!cleaned) return fail(SurfgridError::mesh_failed(std::move(key), cleaned.error().text));
  if (!cleaned.value()) return std::optional<SceneSolid>{};
  mesh::CleanedSolid& c = *cleaned.value();
  SceneSolid solid;
  solid.uuid = std::move(key);
  solid.entity_hash = std::move(c.entity_hash);
  // Built from c.faces before they are moved on the next line; the vertex count is the flat
  // position length divided by 3.
  solid.edges = mesh::face_edge_keys(c.faces, c.positions.size() / 3);
  solid.triangles = std::move(c.faces);
  solid.vertices = std::move(c.positions);
  return std::optional<SceneSolid>{std::move(solid)};
}

// Example: a byte 0x80 sorts after 0x7f even where char is signed, and "ab" sorts after "a".
bool canonical_less(const SceneSolid& a, const SceneSolid& b) {
  // std::string compares as unsigned bytes (char_traits<char>::lt), a proper prefix first.
  const auto byte_less = [](const std::string& x, const std::string& y) {
    return std::lexicographical_compare(
        x.begin(), x.end(), y.begin(), y.end(),
        [](char p, char q) { return static_cast<unsigned char>(p) < static_cast<unsigned char>(q); });
  };
  if (byte_less(a.entity_hash, b.entity_hash)) return true;
  if (byte_less(b.entity_hash, a.entity_hash)) return false;
  return byte_less(a.uuid, b.uuid);
}

Result<SurfgridScene, SurfgridError> join_outcomes(std::vector<std::optional<EntityOutcome>>& slots) {
  SurfgridScene scene;
  for (auto& slot : slots) {
    // Every slot is checked before any solid is moved out. The refusal is therefore the
    // lowest-index failing entry, whatever order the workers finished in.
    if (!slot->ok()) return fail(std::move(*slot).error());
  }
  for (auto& slot : slots) {
    if (slot->value()) scene.solids.push_back(std::move(*slot->value()));
  }
  // Stable, so solids with equal hash and uuid keep their input order.
  std::stable_sort(scene.solids.begin(), scene.solids.end(), canonical_less);
  double min_z = std::numeric_limits<double>::infinity();
  for (const SceneSolid& s : scene.solids) {
    // Every third value from index 2 is a z; an empty scene leaves +infinity.
    for (std::size_t i = 2; i < s.vertices.size(); i += 3) min_z = std::min(min_z, s.vertices[i]);
  }
  scene.scene_min_z = min_z;
  return scene;
}

}  // namespace

Result<SurfgridScene, SurfgridError> collect_scene_solids(std::span<const GeometryEntry> entries,
                                                          surfgrid::MeshCleaning cleaning) {
  std::vector<std::optional<EntityOutcome>> slots(entries.size());
  // Workers share slots, but each writes only index i.
  parallel_for(ExecutionPolicy::Parallel, entries.size(), [&](std::size_t i) {
    std::string key(entries[i].key);
    auto mesh = wire::read_mesh_json(entries[i].value);
    if (!mesh) {
      // A read failure is stored in the slot rather than returned, so a failure at a lower index
      // still wins.
      slots[i].emplace(fail(SurfgridError::mesh_failed(std::move(key), std::move(mesh).error())));
      return;
    }
    slots[i].emplace(solid_of(std::move(key), mesh.value(), cleaning));
  });
  return join_outcomes(slots);
}

Result<SurfgridScene, SurfgridError> collect_parsed_solids(std::vector<ParsedEntity> entities,
                                                           surfgrid::MeshCleaning cleaning) {
  std::vector<std::optional<EntityOutcome>> slots(entities.size());
  parallel_for(ExecutionPolicy::Parallel, entities.size(), [&](std::size_t i) {
    ParsedEntity& e = entities[i];
    if (!e.mesh) {
      // The key and the error are moved out of the consumed list.
      slots[i].emplace(fail(SurfgridError::mesh_failed(std::move(e.key), std::move(e.mesh).error())));
      return;
    }
    slots[i].emplace(solid_of(std::move(e.key), e.mesh.value(), cleaning));
  });
  return join_outcomes(slots);
}

Result<SurfgridScene, SurfgridError> collect_borrowed_solids(std::span<const BorrowedEntity> entities,
                                                             surfgrid::MeshCleaning cleaning) {
  std::vector<std::optional<EntityOutcome>> slots(entities.size());
  parallel_for(ExecutionPolicy::Parallel, entities.size(), [&](std::size_t i) {
    // The key is copied; the mesh is only read through the pointer.
    slots[i].emplace(solid_of(std::string(entities[i].key), *entities[i].mesh, cleaning));
  });
  return join_outcomes(slots);
}

}  // namespace om::synthesis
