/*
 * Prepares geometry meshes for sensor batching and counts sensors for chosen subsets of them. The
 * meshes are read from geometry entries and reduced to one per id. Each mesh is optionally draped
 * onto terrain, estimated before welding, and welded when cleaning is Auto. The result is stored
 * in a context with an id index. `count_batch_sensors` then builds a scene for any list of ids
 * from that context. The context keeps pointers to the caller's params and terrain, and the
 * estimates view ids held in the context's meshes. So the params, the terrain and those meshes
 * must all outlive every count.
 */
#include "surface_batch/batch_meshes.h"

#include <cmath>
#include <limits>

#include "core/f32_round.h"
#include "errors/surface_errors.h"
#include "mesh/mesh_weld.h"
#include "surface_batch/batch_texts.h"
#include "surface_batch/sensor_estimate.h"
#include "synthesis/scene.h"
#include "synthesis/sensor_count.h"
#include "terrain/drape.h"

namespace om::surface_batch {

// The first entry that fails to read refuses the whole list, and the refusal carries that entry's
// key and the reader's own error.
Result<std::vector<BatchMesh>, std::string> read_batch_meshes(std::span<const synthesis::GeometryEntry> entries) {
  std::vector<BatchMesh> meshes;
  meshes.reserve(entries.size());
  for (const synthesis::GeometryEntry& entry : entries) {
    auto mesh = wire::read_mesh_json(entry.value);
    if (!mesh) {
      return fail(batch_text(BatchText::GeometryRead, {.text = entry.key, .inner = mesh.error()}));
    }
    meshes.push_back({std::string(entry.key), std::move(mesh).value()});
  }
  return meshes;
}

// A repeated id keeps the position of its first occurrence but takes the mesh of its last. For ids
// a, b, a, the result is [a with the third mesh, b].
std::vector<BatchMesh> index_batch_meshes(std::vector<BatchMesh> meshes) {
  std::vector<BatchMesh> out;
  out.reserve(meshes.size());
  std::unordered_map<std::string, std::size_t> seen;
  for (BatchMesh& m : meshes) {
    const auto [at, inserted] = seen.try_emplace(m.id, out.size());
    if (inserted) {
      out.push_back(std::move(m));
    } else {
      out[at->second].mesh = std::move(m.mesh);
    }
  }
  return out;
}

namespace {

// All meshes are flattened into drape solids and draped in one call. They are then copied back by
// index, with coordinates rounded to f32. The vertex and triangle counts are taken from the draped
// result.
void seat_meshes(std::vector<BatchMesh>& meshes, const terrain::TerrainSampler& terrain) {
  std::vector<terrain::DrapeSolid> solids(meshes.size());
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    const wire::WireMesh& m = meshes[k].mesh;
    solids[k].vertices.reserve(3 * m.positions.size());
    for (const auto& p : m.positions) solids[k].vertices.insert(solids[k].vertices.end(), p.begin(), p.end());
    solids[k].triangles.reserve(3 * m.triangles.size());
    for (const auto& t : m.triangles) solids[k].triangles.insert(solids[k].triangles.end(), t.begin(), t.end());
  }
  terrain::DrapeResult draped = terrain::drape_solids(solids, {}, terrain, terrain::DEFAULT_DRAPE_OPTIONS);
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    const terrain::DrapeSolid& s = draped.solids[k];
    wire::WireMesh& m = meshes[k].mesh;
    m.positions.resize(s.vertices.size() / 3);
    for (std::size_t v = 0; v < m.positions.size(); ++v) {
      for (std::size_t a = 0; a < 3; ++a) m.positions[v][a] = round_to_f32(s.vertices[3 * v + a]);
    }
    m.triangles.resize(s.triangles.size() / 3);
    for (std::size_t t = 0; t < m.triangles.size(); ++t) {
      m.triangles[t] = {s.triangles[3 * t], s.triangles[3 * t + 1], s.triangles[3 * t + 2]};
    }
  }
}

double seed_estimate(const wire::WireMesh& m, double grid_size) {
  std::vector<double> coordinates;
  coordinates.reserve(3 * m.positions.size());
  for (const auto& p : m.positions) coordinates.insert(coordinates.end(), p.begin(), p.end());
  std::vector<std::int64_t> corners;
  corners.reserve(3 * m.triangles.size());
  for (const auto& t : m.triangles) corners.insert(corners.end(), t.begin(), t.end());
  return estimate_sensor_count(coordinates, corners, grid_size);
}

// A weld that merged vertices replaces the mesh; one that merged nothing, or refused, leaves it.
void weld_mesh(wire::WireMesh& m) {
  std::vector<double> positions;
  positions.reserve(3 * m.positions.size());
  for (const auto& p : m.positions) positions.insert(positions.end(), p.begin(), p.end());
  std::vector<std::uint32_t> faces;
  faces.reserve(3 * m.triangles.size());
  for (const auto& t : m.triangles) faces.insert(faces.end(), t.begin(), t.end());
  auto welded = mesh::weld_vertices(positions, faces);
  // An error or an empty result leaves the mesh as it was. Otherwise the positions may shrink,
  // while the triangle count stays the same.
  if (!welded || !welded.value()) return;
  const std::vector<double>& w = *welded.value();
  m.positions.resize(w.size() / 3);
  for (std::size_t v = 0; v < m.positions.size(); ++v) m.positions[v] = {w[3 * v], w[3 * v + 1], w[3 * v + 2]};
  for (std::size_t t = 0; t < m.triangles.size(); ++t) {
    m.triangles[t] = {faces[3 * t], faces[3 * t + 1], faces[3 * t + 2]};
  }
}

}  // namespace

PreparedBatchMeshes prepare_batch_meshes(std::vector<BatchMesh> meshes, const surfgrid::SurfgridParams& params,
                                         const terrain::TerrainSampler* terrain, bool auto_align,
                                         std::uint64_t work_budget) {
  PreparedBatchMeshes out;
  BatchCountContext& ctx = out.context;
  ctx.meshes = index_batch_meshes(std::move(meshes));
  // Draping happens only when auto-align is asked for, a terrain sampler is given, and there is at
  // least one mesh.
  if (auto_align && terrain != nullptr && !ctx.meshes.empty()) seat_meshes(ctx.meshes, *terrain);
  out.estimates.reserve(ctx.meshes.size());
  for (BatchMesh& m : ctx.meshes) {
    // The estimate is taken before welding, so it reflects the mesh as read (or as draped), not as
    // welded.
    out.estimates.emplace_back(std::string_view(m.id), seed_estimate(m.mesh, params.grid_size));
    if (params.mesh_cleaning == surfgrid::MeshCleaning::Auto) weld_mesh(m.mesh);
  }
  ctx.index.reserve(ctx.meshes.size());
  for (std::size_t k = 0; k < ctx.meshes.size(); ++k) ctx.index.emplace(ctx.meshes[k].id, k);
  ctx.terrain = terrain;
  ctx.params = &params;
  ctx.work_budget = work_budget;
  return out;
}

Result<BatchCount, std::string> count_batch_sensors(const BatchCountContext& context,
                                                    std::span<const std::string_view> ids) {
  const surfgrid::SurfgridParams& params = *context.params;
  // Grid size and offset are validated on each count, since the params are only borrowed by the
  // context.
  if (auto g = synthesis::check_grid_size(params.grid_size); !g) return fail(g.error().message());
  if (auto o = synthesis::check_offset(params.offset); !o) return fail(o.error().message());
  std::vector<synthesis::BorrowedEntity> entities;
  entities.reserve(ids.size());
  for (const std::string_view id : ids) {
    const BatchMesh& m = context.meshes[context.index.at(id)];
    entities.push_back({m.id, &m.mesh});
  }
  auto scene = synthesis::collect_borrowed_solids(entities, params.mesh_cleaning);
  if (!scene) return fail(scene.error().message());
  auto counted = synthesis::count_scene_sensors(std::move(scene).value(), context.terrain, params,
                                                context.work_budget);
  if (!counted) {
    const SurfgridError& e = counted.error();
    // Running past the work budget is not a refusal. It comes back as a count flagged true with 0
    // sensors, carrying the cell count and budget from the error. Every other error is refused
    // with its message.
    if (e.kind == SurfgridError::Kind::WorkBudget) {
      return BatchCount{true, 0, e.cells, e.budget};
    }
    return fail(e.message());
  }
  return BatchCount{false, counted.value(), 0, 0};
}

}  // namespace om::surface_batch
