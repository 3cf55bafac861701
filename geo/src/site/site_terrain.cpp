/*
 * Reads a ground-geometry document once into a shared handle and hands out tile slicings of it.
 * `read_site_terrain` refuses only text that is not JSON or not an object. A failed mesh check is
 * kept as `read_error` instead of refusing, and the meshes are still prepared and hashed.
 * `site_terrain_slicing` returns that kept error first. Otherwise, under the handle's mutex, it
 * compares the key with the one-entry cache through `slice_keys_equal`, and on a miss it slices,
 * counts the slicing and replaces the cache.
 */
#include "site/site_terrain.h"

#include <mutex>
#include <utility>

#include "binary_geometry/geometry_group_hash.h"
#include "json/json_reader.h"
#include "site/group_document.h"
#include "site/site_layers.h"
#include "terrain/terrain_mesh.h"
#include "terrain/tile_terrain.h"

namespace om::site {
namespace {

// Prefix of both parse refusals made through `explain_group_parse_error`.
constexpr std::string_view kDocumentName = "ground_geometry";

// Bounds compare with ==, so a NaN bound never matches and forces a new slicing.
bool same_boxes(const std::optional<terrain::PlanBox>& a, const std::optional<terrain::PlanBox>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->min_x == b->min_x && a->min_y == b->min_y && a->max_x == b->max_x && a->max_y == b->max_y;
}

bool same_configs(const tiling::TilingConfig& a, const tiling::TilingConfig& b) {
  return a.inference_size_m == b.inference_size_m && a.inference_size_cells == b.inference_size_cells &&
         a.context_size_m == b.context_size_m && a.step_m == b.step_m && a.step_cells == b.step_cells &&
         a.cell_size_m == b.cell_size_m;
}

}  // namespace

Result<std::shared_ptr<SiteTerrainData>, std::string> read_site_terrain(std::string_view document) {
  auto parsed = json::parse(document);
  if (!parsed.ok()) return fail(explain_group_parse_error(kDocumentName, &parsed.error()));
  const json::Value root = parsed.value().root();
  if (!root.is_object()) return fail(explain_group_parse_error(kDocumentName, nullptr));

  auto data = std::make_shared<SiteTerrainData>();
  // Kept rather than returned: the handle is still built, and each site that later asks it for a
  // slicing gets this text as its refusal.
  if (auto checked = terrain::validate_terrain_meshes(root); !checked.ok()) {
    data->read_error = checked.error().message();
  }
  data->prepared = terrain::prepare_terrain_meshes(root);
  // A document that cannot be hashed only leaves `group_hash` empty; the read still succeeds.
  if (auto hashed = geometry_group_hash_core("ground-geometry", root); hashed.ok()) {
    data->group_hash = std::move(hashed).value();
  }
  return data;
}

bool slice_keys_equal(const TerrainSliceKey& a, const TerrainSliceKey& b) {
  // Sizes are checked first so the loops below can index both keys with one bound.
  if (a.tiles.size() != b.tiles.size() || a.solids.size() != b.solids.size() ||
      a.x_scales.size() != b.x_scales.size()) {
    return false;
  }
  if (a.terrain_margin_m.has_value() != b.terrain_margin_m.has_value()) return false;
  // Written as !(==) so a NaN margin never equals itself and never reuses the cache.
  if (a.terrain_margin_m && !(*a.terrain_margin_m == *b.terrain_margin_m)) return false;
  if (!same_configs(a.config, b.config)) return false;
  for (std::size_t i = 0; i < a.tiles.size(); ++i) {
    const tiling::Tile& x = a.tiles[i];
    const tiling::Tile& y = b.tiles[i];
    if (x.row != y.row || x.col != y.col || x.tile_id != y.tile_id) return false;
  }
  for (std::size_t i = 0; i < a.solids.size(); ++i) {
    if (!same_boxes(a.solids[i], b.solids[i])) return false;
  }
  for (std::size_t i = 0; i < a.x_scales.size(); ++i) {
    if (!(a.x_scales[i] == b.x_scales[i])) return false;
  }
  return true;
}

Result<std::shared_ptr<const SiteTileTerrain>, std::string> site_terrain_slicing(SiteTerrainData& terrain,
                                                                                TerrainSliceKey key) {
  // Read before taking the lock: only `read_site_terrain` sets `read_error`, so it no longer
  // changes once the handle exists.
  if (terrain.read_error) return fail(*terrain.read_error);
  // A std::mutex is never poisoned: a holder that failed has released it like any other.
  const std::lock_guard<std::mutex> lock(terrain.slice_mutex);
  // One entry only: sites that alternate between two keys slice again on every call.
  if (terrain.slice_cache && slice_keys_equal(terrain.slice_cache->key, key)) {
    return terrain.slice_cache->terrain;
  }
  // Never with a site origin: each tile's terrain is only moved to its south-west corner; the
  // tile's x scale is applied when the tile is answered, so the slicing is shared across scales
  // that compare equal.
  auto sliced = terrain::prepare_tile_terrain(terrain.prepared, key.tiles, key.config, key.solids,
                                              key.terrain_margin_m, std::nullopt);
  if (!sliced.ok()) return fail(sliced.error().message());
  // Counted and cached only once the slicing exists: a failed allocation leaves the handle as it was.
  std::shared_ptr<const SiteTileTerrain> made = attach_terrain_caches(std::move(sliced).value());
  ++terrain.slicings;
  // The key is moved in only here, after the slicing has used its fields.
  terrain.slice_cache = TerrainSliceCache{std::move(key), made};
  return made;
}

}  // namespace om::site
