#pragma once
// Ground-material layers handed to tiles: each feature goes, labelled with its layer name in
// `properties.material`, to every listed tile whose context box its plan box overlaps strictly.
// Coordinates leave as they came; the local frame only decides membership.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "layers/vegetation_assignment.h"
#include "tiling/tile_refs.h"
#include "tiling/tiling_config.h"

namespace om::layers {

struct TileLayer {
  std::string_view name;              // the layer's name in the document
  std::vector<json::Value> features;  // input order, each to be written labelled
};

struct TileGround {
  std::string_view tile_id;
  std::vector<TileLayer> layers;  // document order
};

// One entry per distinct tileId, ascending bytes. Borrows the layers document and the tile list;
// the labelled copies are made by the writer, once per receiving tile. Never fails.
std::vector<TileGround> assign_ground_materials(json::Value layers,
                                                const std::vector<tiling::Tile>& tiles,
                                                json::Value polygon,
                                                const tiling::TilingConfig& config);

// Compact JSON {tileId: {layer: {"type":"FeatureCollection","features":[...]}}} with every
// feature's `properties.material` set to its layer name.
std::string write_ground_assignment(const std::vector<TileGround>& assignment);
// One tile's object of the same: {layer: FeatureCollection, ...}, appended to `out`.
void write_ground_share(const TileGround& tile, std::string& out);

// The host function: four documents as text.
Result<std::string, LayerCallError> assign_ground_materials_to_tiles(std::string_view layers_json,
                                                                     std::string_view tiles_json,
                                                                     std::string_view polygon_json,
                                                                     std::string_view config_json);

}  // namespace om::layers
