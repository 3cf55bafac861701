#pragma once
// Vegetation handed to tiles: every feature seated at one position, projected into the area's
// local frame (anchored at the area polygon's south-west corner) and given to each listed tile
// whose open context box holds that position.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "layers/vegetation_seat.h"
#include "tiling/tile_refs.h"
#include "tiling/tiling_config.h"

namespace om::layers {

struct SeatedFeature {
  std::string_view key;
  json::Value feature;
};

struct TileVegetation {
  std::string_view tile_id;            // borrowed from the tile list
  std::vector<SeatedFeature> features;  // document order
};

// One entry per distinct tileId, ascending bytes; borrows the document and the tile list.
using VegetationAssignment = std::vector<TileVegetation>;

// Every distinct tileId with the features it receives, or the first feature that cannot be
// seated (then nothing else). An unusable polygon gives every tile an empty list.
Result<VegetationAssignment, VegetationGeometryError> assign_vegetation(
    json::Value vegetation, const std::vector<tiling::Tile>& tiles, json::Value polygon,
    const tiling::TilingConfig& config);

struct OwnedTileObject {
  std::string tile_id;
  std::string object;  // compact JSON: {feature key: feature, ...}
};

// The same with every feature list written out as an owned JSON object.
Result<std::vector<OwnedTileObject>, VegetationGeometryError> assign_vegetation_objects(
    json::Value vegetation, const std::vector<tiling::Tile>& tiles, json::Value polygon,
    const tiling::TilingConfig& config);

// A refusal of one of the host function's documents or features: the text it raises.
struct LayerCallError {
  std::string text;
  const std::string& message() const { return text; }
};

// The host function: four documents as text, the compact JSON {tileId: {key: feature}}.
Result<std::string, LayerCallError> assign_vegetation_to_tiles(std::string_view vegetation_json,
                                                               std::string_view tiles_json,
                                                               std::string_view polygon_json,
                                                               std::string_view config_json);

// The tile list, polygon and tiling record of the two assignment functions, read in their order.
struct AreaArguments {
  std::vector<tiling::Tile> tiles;
  json::Document polygon;
  json::Document config_document;
  tiling::TilingConfig config;
};
Result<AreaArguments, LayerCallError> read_area_arguments(std::string_view tiles_json,
                                                          std::string_view polygon_json,
                                                          std::string_view config_json);

// A JSON object document with the reader's refusal text for anything else.
Result<json::Document, LayerCallError> read_object_document(std::string_view text);

}  // namespace om::layers
