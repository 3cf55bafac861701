/*
 * Turns site mesh views into checked batch meshes and merges a tile's ground layer into one
 * terrain mesh. member_batch_mesh checks that indices are present, then adds the member's id to
 * any refusal from check_mesh_shape. tile_ground_terrain runs each ground member through
 * member_batch_mesh and passes the meshes through index_batch_meshes. It flattens the meshes that
 * keep triangles back to coordinate and index arrays, and merges those with
 * hash::merge_terrain_entries.
 */
#include "surface_batch/facade_meshes.h"

#include <utility>

#include "core/f32_round.h"
#include "surface_batch/batch_texts.h"
#include "wire/wire_mesh.h"

namespace om::surface_batch {

Result<BatchMesh, std::string> check_mesh_shape(std::string_view id, std::span<const double> coordinates,
                                                std::span<const std::uint32_t> indices) {
  // Both lengths are checked before any value is converted, so a bad length refuses without
  // reading coordinates.
  if (coordinates.size() % 3 != 0) return fail(std::string(wire::kCoordinatesLength));
  if (indices.size() % 3 != 0) return fail(std::string(wire::kIndicesLength));
  BatchMesh out;
  out.id = std::string(id);
  out.mesh.positions.resize(coordinates.size() / 3);
  for (std::size_t v = 0; v < out.mesh.positions.size(); ++v) {
    for (std::size_t a = 0; a < 3; ++a) {
      const double x = coordinates[3 * v + a];
      // -0.0 == 0.0 is true, so both zeros become +0.0 and skip the rounding.
      out.mesh.positions[v][a] = x == 0.0 ? 0.0 : round_to_f32(x);
    }
  }
  const std::uint64_t vertices = out.mesh.positions.size();
  out.mesh.triangles.resize(indices.size() / 3);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // Corners are checked in order and the first out-of-range one refuses: with 4 positions, index
    // 4 fails.
    if (indices[i] >= vertices) {
      return fail(batch_text(BatchText::IndexOutOfRange, {.a = indices[i], .b = vertices}));
    }
    // Index i is corner i % 3 of triangle i / 3.
    out.mesh.triangles[i / 3][i % 3] = indices[i];
  }
  return out;
}

Result<BatchMesh, std::string> member_batch_mesh(const site::MeshView& member) {
  if (!member.indices) return fail(batch_text(BatchText::NoReadableIndices, {.text = member.id}));
  auto mesh = check_mesh_shape(member.id, member.coordinates, *member.indices);
  if (!mesh) return fail(batch_text(BatchText::GeometryRead, {.text = member.id, .inner = mesh.error()}));
  return mesh;
}

site::TileGroundTerrain tile_ground_terrain(const std::optional<std::vector<site::MeshView>>& ground) {
  if (!ground || ground->empty()) return std::monostate{};
  std::vector<BatchMesh> meshes;
  meshes.reserve(ground->size());
  for (const site::MeshView& member : *ground) {
    auto mesh = member_batch_mesh(member);
    // The refusal text becomes the terrain variant's text alternative.
    if (!mesh) return std::move(mesh).error();
    meshes.push_back(std::move(mesh).value());
  }
  meshes = index_batch_meshes(std::move(meshes));
  std::vector<std::vector<double>> coordinates;
  std::vector<std::vector<std::uint32_t>> indices;
  for (const BatchMesh& m : meshes) {
    // A mesh without triangles gets no entry, which keeps coordinates[k] and indices[k] of the
    // same mesh aligned.
    if (m.mesh.triangles.empty()) continue;
    std::vector<double>& c = coordinates.emplace_back();
    c.reserve(3 * m.mesh.positions.size());
    for (const auto& p : m.mesh.positions) c.insert(c.end(), p.begin(), p.end());
    std::vector<std::uint32_t>& t = indices.emplace_back();
    t.reserve(3 * m.mesh.triangles.size());
    for (const auto& tri : m.mesh.triangles) t.insert(t.end(), tri.begin(), tri.end());
  }
  if (coordinates.empty()) return std::monostate{};
  std::vector<surfgrid::TerrainEntry> entries;
  entries.reserve(coordinates.size());
  for (std::size_t k = 0; k < coordinates.size(); ++k) entries.push_back({coordinates[k], indices[k]});
  auto merged = hash::merge_terrain_entries(entries);
  // A merge refusal is kept as its message text, not as a failed Result.
  if (!merged) return merged.error().message();
  return std::move(merged).value();
}

}  // namespace om::surface_batch
