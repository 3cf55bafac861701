#pragma once
// The last step of building a site: every tile's terrain, vegetation and ground-material layers
// prepared once, and the empty cells that will hold each member mesh's digest per tile. Runs with
// the interpreter lock released; per-tile texts are written on the worker pool.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "layers/ground_assignment.h"
#include "layers/vegetation_assignment.h"
#include "site/site_slim.h"
#include "site/site_state.h"
#include "terrain/tile_terrain.h"
#include "tiling/tile_refs.h"
#include "tiling/tiling_config.h"

namespace om::site {

// The documents the layer pass consumes (each absent or a parsed JSON object) and the polygon.
struct LayerDocuments {
  const json::Document* ground_geometry = nullptr;
  const json::Document* vegetation = nullptr;
  const json::Document* ground_materials = nullptr;
  json::Value polygon;
};

// The refusals are the constructor's texts, in the order they can occur: the tile count, the
// deferred group refusals (geometries first), the terrain, the vegetation, the ground materials.
Result<SiteState, std::string> assign_site_layers(SiteAssignment site, std::vector<tiling::Tile> tiles,
                                                  const tiling::TilingConfig& config,
                                                  const LayerDocuments& documents,
                                                  std::optional<double> terrain_margin_m,
                                                  std::optional<SlimGroupRead> geometries,
                                                  std::optional<SlimGroupRead> context,
                                                  std::shared_ptr<SiteTerrainData> terrain);

// Per tile: the union of its members' plan boxes widened by every context entity it lists
// (undecidable ones included); a NaN bound of one side gives way to the other side's.
std::vector<std::optional<terrain::PlanBox>> tile_solids_bboxes(const SiteAssignment& site,
                                                                std::size_t tile_count);

// One `TileLayerTexts` per tile, in tile order.
std::vector<TileLayerTexts> write_vegetation_tile_texts(const std::vector<tiling::Tile>& tiles,
                                                        const layers::VegetationAssignment& assignment);
std::vector<TileLayerTexts> write_ground_tile_texts(const std::vector<tiling::Tile>& tiles,
                                                    const std::vector<layers::TileGround>& assignment,
                                                    bool with_hash);

LayerTextEntry layer_text_entry(std::string_view key, json::Value value);

// The tile terrain with one empty cell per entry of every tile.
std::shared_ptr<const SiteTileTerrain> attach_terrain_caches(terrain::TileTerrain tile_terrain);

// One empty cell per listed item of every tile.
std::vector<MeshHashCells> make_member_hash_cells(const std::vector<EntityList>& lists);

}  // namespace om::site
