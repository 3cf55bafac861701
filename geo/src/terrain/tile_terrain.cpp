/*
 * Builds each tile's terrain list from the prepared meshes, in mesh order. prepare_tile_terrain
 * first checks the request. It then computes each tile's plan window and the affine into the
 * tile's frame. For each sliceable mesh, kept_triangles finds, per tile, the triangles whose
 * bounds meet the window, using a TileLookup and the pool; cut_entries then turns each list into
 * no entry, a whole entry or a renumbered sliced entry. Meshes that cannot be sliced reach every
 * tile through passthrough_entry. A last pass gives any tile left without triangles every mesh
 * whole and records its id as a fallback.
 */
#include "terrain/tile_terrain.h"

#include <algorithm>
#include <cmath>

#include "core/message.h"
#include "core/nan_minmax.h"
#include "core/parallel.h"
#include "flat_table/growth_safe_table.h"
#include "frames/local_frame.h"
#include "json/compact_writer.h"
#include "tiling/tile_lookup.h"

namespace om::terrain {
namespace {

// Grows out once and writes the moved triples in place after what it already held: x and y go
// through the affine, z is copied unchanged.
void move_into(std::vector<double>& out, std::span<const double> xyz, const TileAffine& a) {
  const std::size_t start = out.size();
  out.resize(start + xyz.size());
  double* o = out.data() + start;
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) {
    o[i] = a.x(xyz[i]);
    o[i + 1] = a.y(xyz[i + 1]);
    o[i + 2] = xyz[i + 2];
  }
}

// Every triangle is kept, so the indices are copied as they stand with no renumbering. Called only
// for sliceable meshes, whose indices are dereferenced here.
TileTerrainEntry whole_entry(const PreparedTerrainMesh& mesh, const TileAffine& a) {
  TileTerrainEntry e{mesh.key, mesh.siblings, {}, *mesh.indices, std::nullopt, true};
  move_into(e.coordinates, mesh.coordinates, a);
  return e;
}

// The entry of a mesh without indices.
TileTerrainEntry passthrough_entry(const PreparedTerrainMesh& mesh, const TileAffine& a) {
  // There are three cases: raw arrays are rebuilt as one JSON object; coordinates alone are moved
  // and carried with the siblings; anything else is handed on as the source text.
  TileTerrainEntry e{mesh.key, {}, {}, {}, std::nullopt, false};
  if (mesh.raw_arrays) {
    const auto& [coords, indices] = *mesh.raw_arrays;
    std::vector<double> moved;
    // A coordinate count that is not a multiple of three cannot be read as xyz triples, so those
    // values are copied unmoved.
    if (coords.size() % 3 == 0) {
      move_into(moved, coords, a);
    } else {
      moved = coords;
    }
    std::string text;
    json::CompactStream w(text, text::FloatLayout::Canonical);
    w.begin_object();
    // The reservation comes after begin_object, which only grows capacity and keeps the text
    // already written. It allows 24 bytes per number and 11 per index; for example, 300
    // coordinates and 300 indices reserve 64 + 7200 + 3300 = 10564 bytes.
    text.reserve(64 + 24 * moved.size() + 11 * indices.size());
    // Members come out in a fixed order: the siblings as given, then coordinates, then indices.
    for (const JsonMember& m : mesh.siblings) {
      w.key(m.key);
      w.json_text(m.value.text);
    }
    w.key("coordinates");
    w.begin_array();
    for (const double c : moved) w.f64(c);
    w.end_array();
    w.key("indices");
    w.begin_array();
    for (const std::uint32_t i : indices) w.u64(i);
    w.end_array();
    w.end_object();
    e.verbatim = JsonText{std::move(text), std::nullopt};
    return e;
  }
  // The mesh's own indices, if any, become a sibling member named "indices" kept as JSON text,
  // after the other siblings.
  if (!mesh.coordinates.empty()) {
    e.siblings = mesh.siblings;
    if (mesh.own_indices) e.siblings.push_back({"indices", *mesh.own_indices});
    move_into(e.coordinates, mesh.coordinates, a);
    return e;
  }
  // Nothing here can be moved, so every tile gets the same source text.
  e.verbatim = mesh.source;
  return e;
}

// A tile counts as having terrain when an entry carries indices, or a sibling "indices" array of
// at least three elements (one triangle). Verbatim entries never count.
bool has_terrain(const std::vector<TileTerrainEntry>& entries) {
  for (const TileTerrainEntry& e : entries) {
    if (!e.indices.empty()) return true;
    for (const JsonMember& m : e.siblings) {
      if (m.key == "indices" && m.value.array_size && *m.value.array_size >= 3) return true;
    }
  }
  return false;
}

// Triangles of one mesh are tested in blocks of this many, side by side.
constexpr std::size_t kTriangleBlock = 1 << 15;

// Per tile, the ascending triangles of `mesh` whose plan bounds meet its window (closed boxes;
// a NaN bound meets nothing). Blocks of triangles are tested on the pool and joined in order.
std::vector<std::vector<std::uint32_t>> kept_triangles(const PreparedTerrainMesh& mesh,
                                                       const tiling::TileLookup& lookup,
                                                       std::span<const PlanBox> windows) {
  const std::size_t n = windows.size();
  const std::size_t t = mesh.triangle_count();
  // This is a ceiling division. For example, t = 70000 gives 3 blocks: [0, 32768), [32768, 65536)
  // and [65536, 70000). With t = 0 there are no blocks and every tile's list stays empty.
  const std::size_t blocks = (t + kTriangleBlock - 1) / kTriangleBlock;
  std::vector<std::vector<std::vector<std::uint32_t>>> per_block(blocks);
  parallel_for(ExecutionPolicy::Parallel, blocks, [&](std::size_t b) {
    // Each block writes only its own slot of per_block, so the blocks share no output.
    std::vector<std::vector<std::uint32_t>>& kept = per_block[b];
    kept.resize(n);
    std::vector<std::uint64_t> candidates;
    const std::size_t end = std::min(t, (b + 1) * kTriangleBlock);
    for (std::size_t tri = b * kTriangleBlock; tri < end; ++tri) {
      const PlanPoint lo = mesh.triangle_min[tri];
      const PlanPoint hi = mesh.triangle_max[tri];
      lookup.tiles_meeting(lo.x, hi.x, lo.y, hi.y, candidates);
      for (const std::uint64_t c : candidates) {
        const PlanBox& w = windows[c];
        // The lookup only narrows the tiles; this is the exact closed-box test. Any comparison
        // with NaN is false, which is why a NaN bound meets nothing.
        if (lo.x <= w.max_x && lo.y <= w.max_y && w.min_x <= hi.x && w.min_y <= hi.y) {
          kept[c].push_back(static_cast<std::uint32_t>(tri));
        }
      }
    }
  });
  // Blocks are joined in ascending order, and each block's triangles are already ascending, so
  // every tile's list comes out ascending without a sort. The reserve is exact.
  std::vector<std::vector<std::uint32_t>> kept(n);
  parallel_for(ExecutionPolicy::Parallel, n, [&](std::size_t i) {
    std::size_t total = 0;
    for (const auto& block : per_block) total += block[i].size();
    kept[i].reserve(total);
    for (const auto& block : per_block) kept[i].insert(kept[i].end(), block[i].begin(), block[i].end());
  });
  return kept;
}

// The sliced entry of one tile: the vertices its triangles use, in mesh order, renumbered by
// that order and moved. `marks` is stamped with `stamp`, never cleared between tiles.
TileTerrainEntry sliced_entry(const PreparedTerrainMesh& mesh, std::span<const std::uint32_t> mine,
                              const TileAffine& a, std::uint64_t stamp, std::vector<std::uint64_t>& marks,
                              std::vector<std::uint32_t>& renumber) {
  // Precondition: every index is below the vertex count, and marks and renumber have at least that
  // many slots.
  const std::vector<std::uint32_t>& indices = *mesh.indices;
  const std::size_t vertices = mesh.coordinates.size() / 3;
  for (const std::uint32_t tri : mine) {
    marks[indices[3 * std::size_t{tri}]] = stamp;
    marks[indices[3 * std::size_t{tri} + 1]] = stamp;
    marks[indices[3 * std::size_t{tri} + 2]] = stamp;
  }
  TileTerrainEntry e{mesh.key, mesh.siblings, {}, {}, std::nullopt, false};
  std::uint32_t next = 0;
  // New numbers follow mesh order, not triangle order. For example, triangles touching vertices 7,
  // 2 and 9 give 2→0, 7→1, 9→2.
  for (std::size_t v = 0; v < vertices; ++v) {
    if (marks[v] == stamp) renumber[v] = next++;
  }
  e.coordinates.resize(3 * std::size_t{next});
  const double* src = mesh.coordinates.data();
  double* dst = e.coordinates.data();
  for (std::size_t v = 0; v < vertices; ++v) {
    if (marks[v] != stamp) continue;
    *dst++ = a.x(src[3 * v]);
    *dst++ = a.y(src[3 * v + 1]);
    *dst++ = src[3 * v + 2];
  }
  // Triangles keep their order from mine, so the output indices are ascending by source triangle.
  e.indices.resize(3 * mine.size());
  std::uint32_t* o = e.indices.data();
  for (const std::uint32_t tri : mine) {
    *o++ = renumber[indices[3 * std::size_t{tri}]];
    *o++ = renumber[indices[3 * std::size_t{tri} + 1]];
    *o++ = renumber[indices[3 * std::size_t{tri} + 2]];
  }
  return e;
}

// Every tile's entry of one sliceable mesh: none, whole or sliced. Tiles are dealt round-robin
// to a few lanes, each with its own mark array stamped with the tile's position plus 1, so a
// lane clears its marks once per mesh.
void cut_entries(const PreparedTerrainMesh& mesh, const std::vector<std::vector<std::uint32_t>>& kept,
                 std::span<const TileAffine> affines, std::vector<std::optional<TileTerrainEntry>>& out) {
  // Precondition: kept and out hold one slot per tile, and affines has one per tile.
  const std::size_t n = kept.size();
  const std::size_t t = mesh.triangle_count();
  const std::size_t vertices = mesh.coordinates.size() / 3;
  std::vector<std::size_t> sliced;
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i].empty()) continue;
    // A tile that keeps every triangle takes the whole entry and skips marking and renumbering.
    if (kept[i].size() == t) {
      out[i] = whole_entry(mesh, affines[i]);
    } else {
      sliced.push_back(i);
    }
  }
  // When no tile needs slicing, lanes is 0 and no work runs.
  const std::size_t lanes = std::min(sliced.size(), std::max<std::size_t>(worker_count(), 1));
  parallel_for(ExecutionPolicy::Parallel, lanes, [&](std::size_t lane) {
    // Stamps are tile position + 1, never 0, so the zeroed marks match no tile. Each tile has its
    // own stamp, so a lane's later tile never sees an earlier tile's marks.
    std::vector<std::uint64_t> marks(vertices, 0);
    std::vector<std::uint32_t> renumber(vertices);
    // Tiles are dealt round-robin: with 3 lanes, lane 0 takes sliced positions 0, 3, 6 and so on.
    // Each out slot is written by exactly one lane.
    for (std::size_t k = lane; k < sliced.size(); k += lanes) {
      const std::size_t i = sliced[k];
      out[i] = sliced_entry(mesh, kept[i], affines[i], std::uint64_t{i} + 1, marks, renumber);
    }
  });
}

TilePayloadError terrain_refusal(std::string_view name, std::string message) {
  return TilePayloadError::terrain(name, message);
}

}  // namespace

Result<TileTerrain, TilePayloadError> prepare_tile_terrain(
    std::span<const PreparedTerrainMesh> meshes, std::span<const tiling::Tile> tiles,
    const tiling::TilingConfig& config, std::span<const std::optional<PlanBox>> solids,
    std::optional<double> margin_m, std::optional<SiteOrigin> site_origin) {
  const std::size_t n = tiles.size();
  if (solids.size() != n) {
    return fail(terrain_refusal(
        "solids_bbox", format_message("one entry per tile is required ({0} tiles, {1} entries)",
                                      {std::uint64_t{n}, std::uint64_t{solids.size()}})));
  }
  // The lookup serves one tile per cell: a second tile at the same cell would lose its slice.
  {
    // A duplicate (row, col) refuses the whole request with the tile list's repeated-cell text.
    flat_table::Set<std::pair<std::uint64_t, std::uint64_t>> seen;
    seen.reserve(n);
    for (const tiling::Tile& t : tiles) {
      if (!seen.insert({t.row, t.col}).second) {
        return fail(TilePayloadError::message_text(tiling::TileListError::repeated_cell(t.row, t.col).message()));
      }
    }
  }
  const double inference = config.inference_size_m;
  const double step = config.step_m;

  std::vector<PlanBox> windows(n);
  std::vector<frames::Metres> corners(n);
  // The margin is checked only when there is at least one tile.
  if (n > 0) {
    const double margin = margin_m.value_or(0.0);
    if (margin_m && (margin < 0.0 || !std::isfinite(margin))) {
      return fail(terrain_refusal(
          "terrain_context_margin_m",
          format_message("must be a finite, non-negative number of metres, got {0}. Use 0 (or omit it) "
                         "for the default seating-only reach; `inf` is not a way to disable slicing.",
                         {margin})));
    }
    // For example, with context 200 and inference 100 the half surplus is 50; a margin of 30 gives
    // max(30, 50) + 20 = 70, so the window runs from sw - 70 to sw + 100 + 70 on each axis.
    const double reach = std::max(margin, (config.context_size_m - inference) * 0.5) + kTerrainWindowPadM;
    for (std::size_t i = 0; i < n; ++i) {
      const frames::Metres sw = tiling::tile_sw_offset(tiles[i].row, tiles[i].col, step, inference);
      corners[i] = sw;
      PlanBox w{sw.x - reach, sw.y - reach, (inference + sw.x) + reach, (inference + sw.y) + reach};
      // A solids box, padded by 20 m, can only grow the window: it lowers the minimums and raises
      // the maximums.
      if (solids[i]) {
        const PlanBox& s = *solids[i];
        w.min_x = min_ignoring_nan(w.min_x, s.min_x - kTerrainWindowPadM);
        w.min_y = min_ignoring_nan(w.min_y, s.min_y - kTerrainWindowPadM);
        w.max_x = max_ignoring_nan(w.max_x, s.max_x + kTerrainWindowPadM);
        w.max_y = max_ignoring_nan(w.max_y, s.max_y + kTerrainWindowPadM);
      }
      windows[i] = w;
    }
  }

  std::vector<TileAffine> affines(n);
  for (std::size_t i = 0; i < n; ++i) {
    const frames::Metres sw = corners[i];
    // With no site origin the affine is a pure translation that puts the tile's south-west corner
    // at the origin, with a scale of exactly 1.
    if (!site_origin) {
      affines[i] = {1.0, -sw.x, -sw.y};
      continue;
    }
    // The tile's south-west corner is unprojected from the site frame to lon/lat, and frame_affine
    // gives the scale and offsets from the site frame to that tile's frame. A failure refuses the
    // request under the name site_origin.
    const frames::LonLat tile_origin = frames::LocalFrame::at(site_origin->lon, site_origin->lat).unproject(sw.x, sw.y);
    auto affine = frames::frame_affine(site_origin->lon, site_origin->lat, tile_origin.lon, tile_origin.lat);
    if (!affine.ok()) return fail(terrain_refusal("site_origin", affine.error().message()));
    affines[i] = {affine.value().scale, affine.value().dx, affine.value().dy};
  }

  // tile_ids follow the input order and are filled even when there are no tiles, in which case an
  // empty result is returned.
  TileTerrain out;
  out.tiles.resize(n);
  out.tile_ids.reserve(n);
  for (const tiling::Tile& t : tiles) out.tile_ids.push_back(t.tile_id);
  if (n == 0) return out;

  // This is the farthest any window reaches past its own tile square. It is handed to the lookup,
  // with padding, so that the candidates cover every window; with the 70 m example above, the
  // lookup's reach is 90.
  double reach_beyond = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const PlanBox& w = windows[i];
    const frames::Metres sw = corners[i];
    reach_beyond = max_ignoring_nan(reach_beyond, sw.x - w.min_x);
    reach_beyond = max_ignoring_nan(reach_beyond, sw.y - w.min_y);
    reach_beyond = max_ignoring_nan(reach_beyond, w.max_x - (sw.x + inference));
    reach_beyond = max_ignoring_nan(reach_beyond, w.max_y - (sw.y + inference));
  }
  const std::vector<tiling::Tile> tile_list(tiles.begin(), tiles.end());
  const tiling::TileLookup lookup(tile_list, inference, step, reach_beyond + kTerrainWindowPadM);

  bool any_sliceable = false;
  for (const PreparedTerrainMesh& mesh : meshes) {
    // Passthrough entries depend only on the mesh and the tile's affine, so every tile receives
    // one for each such mesh.
    if (!mesh.sliceable()) {
      for (std::size_t i = 0; i < n; ++i) out.tiles[i].push_back(passthrough_entry(mesh, affines[i]));
      continue;
    }
    any_sliceable = true;
    const std::vector<std::vector<std::uint32_t>> kept = kept_triangles(mesh, lookup, windows);
    std::vector<std::optional<TileTerrainEntry>> entries(n);
    cut_entries(mesh, kept, affines, entries);
    for (std::size_t i = 0; i < n; ++i) {
      // A tile whose window met no triangle of this mesh gets no entry for it.
      if (entries[i]) out.tiles[i].push_back(std::move(*entries[i]));
    }
  }

  // When no mesh is sliceable, every tile already holds every mesh through passthrough, so no
  // fallback is needed.
  if (any_sliceable) {
    for (std::size_t i = 0; i < n; ++i) {
      if (has_terrain(out.tiles[i])) continue;
      out.fallback_tile_ids.push_back(tiles[i].tile_id);
      // The tile's partial list is replaced wholesale by every mesh in mesh order: sliceable
      // meshes whole, the others as passthrough.
      std::vector<TileTerrainEntry> entries;
      entries.reserve(meshes.size());
      for (const PreparedTerrainMesh& mesh : meshes) {
        entries.push_back(mesh.sliceable() ? whole_entry(mesh, affines[i]) : passthrough_entry(mesh, affines[i]));
      }
      out.tiles[i] = std::move(entries);
    }
  }
  return out;
}

}  // namespace om::terrain
