#pragma once
// Every rectangle of a caller's list composed in one call: the area's map-data features are read
// and measured once, each rectangle clips only those whose envelopes meet it, and roads arrive
// once per read chunk, keyed by the rectangle's chunk (else its id). Each rectangle is composed
// exactly as the one-tile composition composes its box.

#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "flat_table/growth_safe_table.h"
#include "geojson/geodata_input_error.h"
#include "ground/ground_materials.h"
#include "json/json_document.h"
#include "roads/ground_material_error.h"
#include "tiles_spec/feature_envelope.h"
#include "tiles_spec/tiles_spec.h"

namespace om::ground {

inline constexpr std::string_view kComposeTilesOperation = "ground_materials_compose_tiles";

// Roads key to the member's value, both borrowed from `roads_by_tile`.
using RoadsByKey = flat_table::Map<std::string_view, json::Value>;

// Every member must name some rectangle's roads key; the values are judged by the rectangles
// that use them.
Result<RoadsByKey, geojson::GeodataInputError> check_roads_by_tile_keys(
    json::Value roads_by_tile, std::span<const tiles_spec::TileRect> tiles);

// The map-data collection's features with their envelopes, or the refusal of the collection.
Result<std::vector<tiles_spec::EnvelopedFeature>, geojson::GeodataInputError> map_data_entries(
    json::Value overture);

// The roads collection of a rectangle: its key's member, or an empty object (no roads).
json::Value rectangle_roads(const RoadsByKey& roads, const tiles_spec::TileRect& tile);

// One rectangle's layers: its roads buffered whole in the frame at the origin, the entries whose
// envelopes meet its box clipped to it, assembled and cut. The layers borrow the inputs.
Result<GroundMaterialLayers, roads::GroundMaterialInputError> compose_rectangle(
    const tiles_spec::TileRect& tile, json::Value roads, std::span<const tiles_spec::EnvelopedFeature> map_data,
    double origin_lon, double origin_lat);

// The JSON array of the rectangles' layer documents (null for a rectangle that composed no
// feature), in list order, written as each rectangle is composed.
Result<std::string, geojson::GeodataInputError> compose_ground_tiles(json::Value roads_by_tile,
                                                                     json::Value overture,
                                                                     double origin_lon,
                                                                     double origin_lat,
                                                                     json::Value tiles);

// The whole call on the three documents' texts: each parsed under its argument's name, in
// argument order, then the composition.
Result<std::string, std::string> ground_materials_compose_tiles(std::string_view roads_by_tile,
                                                                std::string_view overture,
                                                                double origin_lon, double origin_lat,
                                                                std::string_view tiles);

}  // namespace om::ground
