/*
 * The sensor-layout and mask preimages are built here. Both start with their own domain tag and
 * the synthesis version, then the entity or geometry hash, the terrain term, the shared parameters
 * and the mesh-cleaning word. Only the mask adds the cell-triangle byte. Hash inputs are checked
 * for the 64-char lowercase-hex form before they are fed, and the first bad one refuses the whole
 * digest.
 */
#include "hash/layout_hash.h"

#include <cmath>

#include "hash/content_hash.h"
#include "hash/sha256.h"

namespace om::hash {
namespace {

using surfgrid::SurfgridParams;

// Zero is always written with a clear sign bit.
double canonical(double v) { return v == 0.0 ? 0.0 : v; }

// A presence byte tells no terrain from some terrain. The hash follows unframed because it always
// has 64 bytes.
Result<Ok, WireError> feed_terrain(Sha256& h, std::optional<std::string_view> terrain) {
  if (!terrain) {
    h.update_u8(0);
    return Ok{};
  }
  if (!is_hash_text(*terrain)) return fail(malformed_hash(*terrain));
  h.update_u8(1).update(*terrain);
  return Ok{};
}

// Mode word, the three floats, the sensor cap and the partial-cells byte: shared by both hashes.
Result<Ok, WireError> feed_params(Sha256& h, const SurfgridParams& p) {
  h.update_field(surfgrid::kSurfaceModes.word(p.mode));
  const std::pair<std::string_view, double> floats[] = {
      {"grid_size", p.grid_size}, {"offset", p.offset}, {"min_coverage", p.min_coverage}};
  for (const auto& [name, value] : floats) {
    // The refusal names the field, e.g. "offset is NaN, which has no canonical byte form".
    if (!std::isfinite(value)) return fail(no_canonical_form(name, value));
    h.update_f64_le(canonical(value));
  }
  // Widened to u64 whatever the field's own width.
  h.update_u64_le(p.max_sensors);
  h.update_u8(p.partial_cells ? 1 : 0);
  return Ok{};
}

}  // namespace

Result<std::string, WireError> sensor_layout_digest(std::span<const std::string_view> entity_hashes,
                                                    std::optional<std::string_view> terrain_hash,
                                                    const SurfgridParams& params) {
  Sha256 h;
  h.update(DomainTag::kSensorLayout);
  h.update_u32_le(params.surfgrid_version);
  // The count prefix separates [a, b] from [a] followed by a later field. Order is kept, so
  // reordered sensors give another hash.
  h.update_u64_le(entity_hashes.size());
  for (std::string_view e : entity_hashes) {
    // The first malformed entity hash refuses the digest before anything after it is fed.
    if (!is_hash_text(e)) return fail(malformed_hash(e));
    h.update(e);
  }
  if (auto r = feed_terrain(h, terrain_hash); !r) return fail(std::move(r).error());
  if (auto r = feed_params(h, params); !r) return fail(std::move(r).error());
  h.update_field(surfgrid::kMeshCleanings.word(params.mesh_cleaning));
  return hex_digest(h.finish());
}

Result<std::string, WireError> mask_digest(std::string_view geo_hash,
                                           std::optional<std::string_view> terrain_hash,
                                           const SurfgridParams& params) {
  // Checked before any hashing starts.
  if (!is_hash_text(geo_hash)) return fail(malformed_hash(geo_hash));
  Sha256 h;
  h.update(DomainTag::kMask);
  h.update_u32_le(params.surfgrid_version);
  h.update(geo_hash);
  if (auto r = feed_terrain(h, terrain_hash); !r) return fail(std::move(r).error());
  if (auto r = feed_params(h, params); !r) return fail(std::move(r).error());
  // The mask covers whether cell triangles are emitted; the sensor layout does not.
  h.update_u8(params.emit_cell_tris ? 1 : 0);
  h.update_field(surfgrid::kMeshCleanings.word(params.mesh_cleaning));
  return hex_digest(h.finish());
}

}  // namespace om::hash
