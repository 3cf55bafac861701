/*
 * Builds every tile's layer state once, from the assignment and the parsed documents.
 * assign_site_layers checks the tile count and the deferred group refusals. It then slices
 * terrain, from the shared terrain handle if one is given and otherwise from a ground-geometry
 * document, using tile_solids_bboxes as each tile's solids extent. Next it writes vegetation and
 * ground-material texts per tile on the worker pool and allocates empty digest cells for member
 * and context meshes. Per-tile results sit in slots indexed by tile position, and the finished
 * SiteState takes the assignment, tiles and config.
 */
#include "site/site_layers.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/message.h"
#include "core/nan_minmax.h"
#include "core/parallel.h"
#include "errors/tile_payload_error.h"
#include "hash/ground_layer_hash.h"
#include "json/compact_writer.h"
#include "json/js_writer.h"
#include "json/json_reader.h"
#include "site/plan_box.h"
#include "site/site_terrain.h"
#include "terrain/terrain_mesh.h"

namespace om::site {
namespace {

// Tile order, whatever the pool's scheduling: each tile writes its own slot.
template <class Fill>
std::vector<TileLayerTexts> per_tile(std::size_t n, Fill&& fill) {
  // The vector is sized before the pool starts, so no slot moves while workers write; fill may
  // touch only the slot it is given.
  std::vector<TileLayerTexts> out(n);
  parallel_for(ExecutionPolicy::Parallel, n, [&](std::size_t i) { fill(i, out[i]); });
  return out;
}

// The entry of `tile_id` in an assignment sorted by ascending tile id bytes, or null.
template <class Entry>
const Entry* find_tile(const std::vector<Entry>& assignment, std::string_view tile_id) {
  // Binary search needs the entries sorted by ascending tile id; the result is an exact match or
  // nothing.
  auto it = std::lower_bound(assignment.begin(), assignment.end(), tile_id,
                             [](const Entry& e, std::string_view id) { return e.tile_id < id; });
  // Example: entries "a" and "c", lookup "b": lower_bound lands on "c", whose id differs, so the
  // tile gets null.
  return it != assignment.end() && it->tile_id == tile_id ? &*it : nullptr;
}

Result<std::shared_ptr<const SiteTileTerrain>, std::string> slice_document_terrain(
    const json::Document& document, const std::vector<tiling::Tile>& tiles, const tiling::TilingConfig& config,
    std::span<const std::optional<terrain::PlanBox>> solids, std::optional<double> margin) {
  const json::Value root = document.root();
  // The validation refusal text is passed up unchanged as the constructor's text.
  if (auto checked = terrain::validate_terrain_meshes(root); !checked.ok()) {
    return fail(checked.error().message());
  }
  const std::vector<terrain::PreparedTerrainMesh> prepared = terrain::prepare_terrain_meshes(root);
  // Never with a site origin: the tile's x scale is applied when the tile is answered.
  auto sliced = terrain::prepare_tile_terrain(prepared, tiles, config, solids, margin, std::nullopt);
  if (!sliced.ok()) return fail(sliced.error().message());
  // The sliced terrain gets its empty per-entry cache cells before it is shared.
  return attach_terrain_caches(std::move(sliced).value());
}

}  // namespace

std::vector<std::optional<terrain::PlanBox>> tile_solids_bboxes(const SiteAssignment& site,
                                                                std::size_t tile_count) {
  std::vector<std::optional<terrain::PlanBox>> out(tile_count);
  // A context entity's box is the same in every tile: computed once, on first need.
  std::vector<std::optional<terrain::PlanBox>> context_boxes(site.context_geometry.ids.size());
  std::vector<bool> context_done(site.context_geometry.ids.size(), false);
  for (std::size_t t = 0; t < tile_count; ++t) {
    std::optional<terrain::PlanBox>& box = out[t];
    // A tile past the end of solids_bbox, or one without members, starts with no box.
    if (t < site.solids_bbox.size() && site.solids_bbox[t]) {
      const PlanBounds& b = *site.solids_bbox[t];
      box = terrain::PlanBox{b[0], b[1], b[2], b[3]};
    }
    // A tile without a context list keeps only its solids box, or none.
    if (t >= site.context.size()) continue;
    for (const std::uint64_t e : site.context[t]) {
      // The flag separates "not yet computed" from "computed, no box", so an entity without a plan
      // box is not recomputed for every tile that lists it.
      if (!context_done[e]) {
        context_boxes[e] = entity_plan_box(site.context_geometry.range(e));
        context_done[e] = true;
      }
      const std::optional<terrain::PlanBox>& c = context_boxes[e];
      // A context entity with no plan box adds nothing to the tile's box.
      if (!c) continue;
      if (!box) {
        box = c;
        continue;
      }
      // A NaN bound gives way to the other side's: a box min_x of NaN and an entity min_x of 3
      // give 3.
      box->min_x = min_ignoring_nan(box->min_x, c->min_x);
      box->min_y = min_ignoring_nan(box->min_y, c->min_y);
      box->max_x = max_ignoring_nan(box->max_x, c->max_x);
      box->max_y = max_ignoring_nan(box->max_y, c->max_y);
    }
  }
  return out;
}

LayerTextEntry layer_text_entry(std::string_view key, json::Value value) {
  // Both texts come from the same value: the JS form and the compact JSON form.
  LayerTextEntry entry{std::string(key), {}, {}};
  json::write_js_json(value, entry.js_text);
  json::write_compact(value, entry.json_text);
  return entry;
}

std::vector<TileLayerTexts> write_vegetation_tile_texts(const std::vector<tiling::Tile>& tiles,
                                                        const layers::VegetationAssignment& assignment) {
  return per_tile(tiles.size(), [&](std::size_t i, TileLayerTexts& out) {
    const layers::TileVegetation* tile = find_tile(assignment, tiles[i].tile_id);
    // A tile the vegetation assignment does not list keeps an empty text set.
    if (!tile) return;
    out.entries.reserve(tile->features.size());
    for (const layers::SeatedFeature& f : tile->features) out.entries.push_back(layer_text_entry(f.key, f.feature));
  });
}

std::vector<TileLayerTexts> write_ground_tile_texts(const std::vector<tiling::Tile>& tiles,
                                                    const std::vector<layers::TileGround>& assignment,
                                                    bool with_hash) {
  return per_tile(tiles.size(), [&](std::size_t i, TileLayerTexts& out) {
    const layers::TileGround* tile = find_tile(assignment, tiles[i].tile_id);
    // A tile that is unlisted or has no layers gets no entries and no hash.
    if (!tile || tile->layers.empty()) return;
    // The labelled layers are written once and read back, so both texts and the hash see the
    // same value.
    std::string share;
    layers::write_ground_share(*tile, share);
    // The labelling adds no level the layers document did not have, so the share reads back
    // under the reader's usual depth.
    auto parsed = json::parse(share);
    // If the share does not parse back, the tile is left with no entries.
    if (!parsed.ok()) return;
    const json::Value root = parsed.value().root();
    out.entries.reserve(root.size());
    for (const json::Member m : root.members()) out.entries.push_back(layer_text_entry(m.key, m.value));
    if (with_hash) {
      auto hashed = hash::ground_layer_hash(root);
      // A failed hash leaves layer_hash at its default while the entries stay.
      if (hashed.ok()) out.layer_hash = std::move(hashed).value();
    }
  });
}

std::shared_ptr<const SiteTileTerrain> attach_terrain_caches(terrain::TileTerrain tile_terrain) {
  auto made = std::make_shared<SiteTileTerrain>();
  made->entry_cells.reserve(tile_terrain.tiles.size());
  // One cell per entry of each tile, in tile order, so entry_cells[t] lines up with
  // tile_terrain.tiles[t].
  for (const auto& entries : tile_terrain.tiles) made->entry_cells.emplace_back(entries.size());
  made->tile_cell_count = tile_terrain.tiles.size();
  // With no tiles, no cell array is allocated.
  if (made->tile_cell_count) made->tile_cells = std::make_unique<TileGroundCell[]>(made->tile_cell_count);
  made->tile_terrain = std::move(tile_terrain);
  return made;
}

std::vector<MeshHashCells> make_member_hash_cells(const std::vector<EntityList>& lists) {
  std::vector<MeshHashCells> out;
  out.reserve(lists.size());
  // Each tile's cell set is sized to that tile's list, one cell per listed entity.
  for (const EntityList& list : lists) out.emplace_back(list.size());
  return out;
}

Result<SiteState, std::string> assign_site_layers(SiteAssignment site, std::vector<tiling::Tile> tiles,
                                                  const tiling::TilingConfig& config,
                                                  const LayerDocuments& documents,
                                                  std::optional<double> terrain_margin_m,
                                                  std::optional<SlimGroupRead> geometries,
                                                  std::optional<SlimGroupRead> context,
                                                  std::shared_ptr<SiteTerrainData> terrain) {
  const std::size_t n = tiles.size();
  // Per-tile vectors of the assignment are indexed by tile position, so the tile list must match
  // the count the site was assigned over.
  if (n != site.tile_count()) {
    return fail(format_message("the layers need the {0} tiles the site was assigned over, got {1}",
                               {std::uint64_t{site.tile_count()}, std::uint64_t{n}}));
  }
  for (const std::optional<SlimGroupRead>* group : {&geometries, &context}) {
    // A deferred group refusal is raised only here; geometries is checked before context.
    if (*group && (*group)->deferred) return fail(std::move(*(*group)->deferred));
  }

  SiteState state;
  SiteLayers& layers = state.layers;
  if (terrain) {
    // The handle path passes each site tile's x scale in the key, filled below one per assignment
    // tile; the document path passes none.
    TerrainSliceKey key{terrain_margin_m, tiles, tile_solids_bboxes(site, n), {}, config};
    key.x_scales.reserve(n);
    for (const SiteTile& t : site.tiles) key.x_scales.push_back(t.scale);
    auto slicing = site_terrain_slicing(*terrain, std::move(key));
    if (!slicing.ok()) return fail(std::move(slicing).error());
    layers.terrain = std::move(slicing).value();
  } else if (documents.ground_geometry) {
    auto slicing = slice_document_terrain(*documents.ground_geometry, tiles, config,
                                          tile_solids_bboxes(site, n), terrain_margin_m);
    if (!slicing.ok()) return fail(std::move(slicing).error());
    layers.terrain = std::move(slicing).value();
  }

  if (documents.vegetation) {
    auto assigned = layers::assign_vegetation(documents.vegetation->root(), tiles, documents.polygon, config);
    if (!assigned.ok()) return fail(assigned.error().message());
    layers.vegetation_texts = write_vegetation_tile_texts(tiles, assigned.value());
  }

  if (documents.ground_materials) {
    const json::Value root = documents.ground_materials->root();
    std::vector<std::string_view> keys;
    keys.reserve(root.size());
    for (const json::Member m : root.members()) keys.push_back(m.key);
    // Every UUID-shaped key is collected, and all of them are named in one refusal.
    std::vector<std::string> uuids = uuid_shaped_keys(keys);
    if (!uuids.empty()) return fail(TilePayloadError::ground_material_uuid_keys(std::move(uuids)).message());
    const std::vector<layers::TileGround> assigned =
        layers::assign_ground_materials(root, tiles, documents.polygon, config);
    // Only ground materials are hashed; vegetation texts carry no layer hash.
    layers.ground_material_texts = write_ground_tile_texts(tiles, assigned, true);
  }

  if (geometries) {
    // Cells and slim meshes are kept only for a group that was given.
    layers.geometries_cells = make_member_hash_cells(site.members);
    layers.geometries_slim = std::move(geometries->slims);
    state.geometries_document = std::move(geometries->document);
  }
  if (context) {
    layers.context_cells = make_member_hash_cells(site.context);
    layers.context_slim = std::move(context->slims);
    state.context_document = std::move(context->document);
  }

  // The assignment and tiles are moved in last, because every step above still reads them.
  state.assignment = std::move(site);
  state.tiles = std::move(tiles);
  state.config = config;
  return state;
}

}  // namespace om::site
