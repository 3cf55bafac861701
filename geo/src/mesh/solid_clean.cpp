/*
 * Validates and cleans one solid: check_solid_tile_local bounds the coordinates and corners, and
 * clean_solid hashes the solid, then, when cleaning is on, welds and cleans its faces before
 * orienting them. The hash comes from a separate weld on copied faces, taken before any cleaning,
 * so it is the same whether cleaning is on or off.
 */
#include "mesh/solid_clean.h"

#include <cmath>

#include "errors/wire_error.h"
#include "hash/content_hash.h"
#include "hash/sha256.h"
#include "mesh/clean_report.h"
#include "mesh/mesh_clean.h"
#include "mesh/mesh_clean_faces.h"
#include "mesh/mesh_weld.h"

namespace om::mesh {

Status<SolidCleanError> check_solid_tile_local(std::string_view id, std::span<const double> positions,
                                               std::span<const std::uint32_t> faces) {
  for (const double v : positions) {
    const float narrowed = static_cast<float>(v);
    // The test is on the f32 value: 99999.999 rounds to 100000.0f and fails, and a double beyond
    // the float range narrows to infinity and fails too.
    if (!std::isfinite(narrowed) || std::fabs(narrowed) >= 100000.0f) {
      return fail(SolidCleanError{std::string(id), WireError::not_tile_local(v).message()});
    }
  }
  const std::uint64_t vertex_count = positions.size() / 3;
  for (const std::uint32_t c : faces) {
    if (c >= vertex_count) {
      return fail(SolidCleanError{std::string(id), "index " + std::to_string(c) + " out of range"});
    }
  }
  return Ok{};
}

namespace {

// Hashed over the welded mesh when welding merges something, else over the solid as given (also
// when the weld refuses it), so the hash never depends on the cleaning switch.
Result<std::string, WireError> solid_entity_hash(std::span<const double> positions,
                                                 std::span<const std::uint32_t> faces) {
  // A copy, because the weld rewrites the faces it is given, while the caller's faces must stay as
  // authored here.
  std::vector<std::uint32_t> remapped(faces.begin(), faces.end());
  auto welded = weld_vertices(positions, remapped);
  // A failed weld (a bad corner, too many vertices or a non-finite coordinate) falls back to
  // hashing the input as given.
  auto digest = welded && welded.value() ? hash::entity_mesh_digest(*welded.value(), remapped)
                                         : hash::entity_mesh_digest(positions, faces);
  if (!digest) return fail(std::move(digest).error());
  return hash::hex_digest(digest.value());
}

}  // namespace

Result<std::optional<CleanedSolid>, SolidCleanError> clean_solid(std::string id,
                                                                 std::vector<double> positions,
                                                                 std::vector<std::uint32_t> faces,
                                                                 bool cleaning_off) {
  // Checked first, so a faceless solid is neither hashed nor cleaned.
  if (faces.empty()) return std::optional<CleanedSolid>{};
  auto entity_hash = solid_entity_hash(positions, faces);
  if (!entity_hash) return fail(SolidCleanError{std::move(id), entity_hash.error().message()});

  CleanReport report;
  if (!cleaning_off) {
    auto welded = weld_vertices(positions, faces);
    if (!welded) return fail(SolidCleanError{std::move(id), welded.error().message()});
    if (welded.value()) {
      const std::uint64_t before = positions.size() / 3;
      positions = std::move(*welded.value());
      // Example: 8 positions welded down to 6 report 2.
      report.vertices_welded = before - positions.size() / 3;
    }
    clean_faces<double>(positions, faces, report);
  }
  orient_cleaned_faces<double>(positions, faces, cleaning_off, !cleaning_off, report);

  CleanedSolid out;
  out.id = std::move(id);
  out.entity_hash = std::move(entity_hash).value();
  out.faces = std::move(faces);
  // The fourth field, faces_flipped, stays zero.
  out.counts = {report.vertices_welded, report.degenerate_faces_removed,
                report.duplicate_faces_removed, 0,
                report.closed_components, report.open_components};
  out.positions = std::move(positions);
  return std::optional<CleanedSolid>(std::move(out));
}

}  // namespace om::mesh
