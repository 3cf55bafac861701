/*
 * Writes a tile's membership lists as compact JSON, for one tile or for every tile in one array,
 * and copies a tile's member coordinates into the tile frame. Each entry point that takes a tile
 * index checks it against the tile count before anything is read, because the shared writer calls
 * `value()` on the tile's assignment unchecked. `tile_coordinates` sizes its output from the
 * packed offsets before it writes any value.
 */
#include "site/tile_membership.h"

#include <limits>

#include "json/compact_writer.h"
#include "text/number_text.h"

namespace om::site {
namespace {

// Writes `"key":[ids…]` in the list's order; an empty list gives `[]`.
void write_ids(json::CompactStream& w, std::string_view key, const IdList& ids) {
  w.key(key);
  w.begin_array();
  for (const std::string_view id : ids) w.string(id);
  w.end_array();
}

}  // namespace

void append_tile_ids_document(const SiteAssignment& assignment, std::uint64_t tile,
                              std::string& out) {
  // Has no range check of its own: `tile` must be below the tile count, and the callers here check
  // that first.
  const TileAssignment t = tile_assignment(assignment, tile).value();
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  w.key("tile_id");
  w.string(t.tile_id);
  write_ids(w, "members", t.members);
  write_ids(w, "core", t.core);
  write_ids(w, "shrink_band", t.shrink_band);
  write_ids(w, "demoted", t.demoted);
  write_ids(w, "context", t.context);
  w.key("solids_bbox");
  // An absent box is written as null, and a present one as its values in stored order.
  if (*t.solids_bbox) {
    w.begin_array();
    for (const double v : **t.solids_bbox) w.f64(v);
    w.end_array();
  } else {
    w.null();
  }
  w.end_object();
}

Result<std::string, SiteAssignmentError> tile_ids_document(const SiteAssignment& assignment,
                                                           std::uint64_t tile) {
  if (tile >= assignment.tile_count()) {
    return fail(SiteAssignmentError::tile_index(tile, assignment.tile_count()));
  }
  std::string out;
  append_tile_ids_document(assignment, tile, out);
  return out;
}

std::string all_tile_ids_document(const SiteAssignment& assignment) {
  std::string out = "[";
  for (std::uint64_t t = 0; t < assignment.tile_count(); ++t) {
    // A comma goes before every document but the first, so zero tiles give "[]".
    if (t) out += ',';
    append_tile_ids_document(assignment, t, out);
  }
  out += ']';
  return out;
}

Result<TileCoordinates, SiteAssignmentError> tile_coordinates(const SiteAssignment& assignment,
                                                              std::uint64_t tile) {
  if (tile >= assignment.tile_count()) {
    return fail(SiteAssignmentError::tile_index(tile, assignment.tile_count()));
  }
  const SiteTile& rec = assignment.tiles[tile];
  const EntityList& members = assignment.members[tile];
  const PackedGroup& buildings = assignment.buildings;
  // Sized from the offsets alone, so an oversized tile is refused before anything is written.
  std::uint64_t total = 0;
  for (const std::uint64_t b : members) {
    // Each member counts whole triples only, so 7 values count 6. The check after each member
    // refuses as soon as the sum passes 2^32 - 1, so every offset written below fits in u32.
    total += (buildings.offsets[b + 1] - buildings.offsets[b]) / 3 * 3;
    if (total > std::numeric_limits<std::uint32_t>::max()) {
      return fail(SiteAssignmentError::coordinate_count());
    }
  }
  TileCoordinates out;
  out.coordinates.resize(total);
  out.offsets.reserve(members.size() + 1);
  out.offsets.push_back(0);
  const bool unit_scale = rec.scale == 1.0;
  const bool zero_dx = rec.dx == 0.0;
  const bool zero_dy = rec.dy == 0.0;
  double* p = out.coordinates.data();
  for (const std::uint64_t b : members) {
    const std::span<const double> range = buildings.range(b);
    const std::size_t whole = range.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3) {
      // Scale, then shift, each skipped where it is an identity: with dx = 0, an x of -0.0 stays
      // -0.0, where adding 0.0 would give +0.0.
      double x = unit_scale ? range[i] : rec.scale * range[i];
      if (!zero_dx) x = x + rec.dx;
      *p++ = x;
      *p++ = zero_dy ? range[i + 1] : range[i + 1] + rec.dy;
      *p++ = range[i + 2];
    }
    out.offsets.push_back(static_cast<std::uint32_t>(p - out.coordinates.data()));
  }
  return out;
}

}  // namespace om::site
