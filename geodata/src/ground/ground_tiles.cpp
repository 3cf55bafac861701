/*
 * Composes every rectangle of a tiles spec into ground-material layers and writes them as one JSON
 * array. The text entry point parses the three documents in argument order and hands their roots
 * to compose_ground_tiles. That function parses the spec, checks the roads members' keys and reads
 * and envelopes the map-data features once. Each rectangle is then composed from its own roads
 * member, or an empty object, and from the entries whose envelopes meet its box. The first
 * rectangle that fails ends the whole call with its id, and its partial output is discarded.
 */
#include "ground/ground_tiles.h"

#include <cmath>
#include <utility>
#include <vector>

#include "flat_table/growth_safe_table.h"
#include "frames/local_frame.h"
#include "ground/compose.h"
#include "ground/cut_pass.h"
#include "json/json_reader.h"
#include "roads/road_buffers.h"
#include "tiles_spec/labelled_json.h"

namespace om::ground {
namespace {

// The empty object a rectangle whose key has no member composes its roads from.
const json::Document& no_roads() {
  // A function-local static, so the document outlives every root that rectangle_roads lends to the
  // layers of any rectangle.
  static const json::Document doc = std::move(json::parse("{}")).value();
  return doc;
}

}  // namespace

// The key set is built from every rectangle first, so several rectangles that share a key share
// one member. A member is refused only for its key; its value is not read here.
Result<RoadsByKey, geojson::GeodataInputError> check_roads_by_tile_keys(
    json::Value roads_by_tile, std::span<const tiles_spec::TileRect> tiles) {
  if (!roads_by_tile.is_object()) {
    return fail(geojson::GeodataInputError(geojson::GeodataInputErrorKind::RoadsByTileNotObject));
  }
  flat_table::Set<std::string_view> keys;
  for (const tiles_spec::TileRect& t : tiles) keys.insert(tiles_spec::roads_key(t));
  RoadsByKey roads;
  for (const json::Member m : roads_by_tile.members()) {
    // A misspelt key would silently drop that ground's streets.
    if (!keys.contains(m.key)) return fail(geojson::GeodataInputError::unknown_roads_key(std::string(m.key)));
    roads.emplace(m.key, m.value);
  }
  return roads;
}

// Envelopes are computed here once, so each rectangle tests a box per entry instead of re-reading
// its geometry.
Result<std::vector<tiles_spec::EnvelopedFeature>, geojson::GeodataInputError> map_data_entries(
    json::Value overture) {
  auto features = collection_features(overture, "overture");
  if (!features.ok()) return fail(geojson::GeodataInputError::overture_input(features.error().message()));
  return tiles_spec::envelope_features(features.value());
}

// A rectangle with no member of its own composes from the empty object instead of failing.
json::Value rectangle_roads(const RoadsByKey& roads, const tiles_spec::TileRect& tile) {
  const auto it = roads.find(tiles_spec::roads_key(tile));
  return it == roads.end() ? no_roads().root() : it->second;
}

Result<GroundMaterialLayers, roads::GroundMaterialInputError> compose_rectangle(
    const tiles_spec::TileRect& tile, json::Value roads_value,
    std::span<const tiles_spec::EnvelopedFeature> map_data, double origin_lon, double origin_lat) {
  // The origin is checked per rectangle, before any road is read, so a non-finite origin fails on
  // the first rectangle and so ends the whole call.
  if (!std::isfinite(origin_lon) || !std::isfinite(origin_lat)) {
    return fail(roads::GroundMaterialInputError::origin_not_finite(origin_lon, origin_lat));
  }
  auto road_features = collection_features(roads_value, "roads");
  if (!road_features.ok()) return fail(std::move(road_features).error());
  // Every rectangle uses the same frame, because the origin is the same for all of them, so roads
  // are buffered in one shared metric frame.
  const frames::LocalFrame frame = frames::LocalFrame::at(origin_lon, origin_lat);
  auto road_layers = roads::road_buffers(road_features.value(), frame);
  if (!road_layers.ok()) return fail(std::move(road_layers).error());

  // A linear scan: every entry's envelope against the box, in map-data order.
  MapDataLayers map_layers;
  for (const tiles_spec::EnvelopedFeature& entry : map_data) {
    // An entry with no envelope is never clipped into any rectangle.
    if (entry.envelope && tiles_spec::envelope_meets(*entry.envelope, tile.bbox)) {
      add_map_feature(map_layers, entry.feature, tile.bbox);
    }
  }
  GroundMaterialLayers layers =
      assemble_ground_layers(std::move(road_layers).value(), std::move(map_layers));
  // The cut runs only after assembly, so it sees all five layers together.
  cut_ground_layers(layers);
  return layers;
}

Result<std::string, geojson::GeodataInputError> compose_ground_tiles(json::Value roads_by_tile,
                                                                     json::Value overture,
                                                                     double origin_lon,
                                                                     double origin_lat,
                                                                     json::Value tiles_value) {
  auto tiles = tiles_spec::parse_tiles_spec(tiles_value, kComposeTilesOperation);
  if (!tiles.ok()) return fail(geojson::GeodataInputError::tiles_spec(tiles.error().message()));
  auto roads = check_roads_by_tile_keys(roads_by_tile, tiles.value());
  if (!roads.ok()) return fail(std::move(roads).error());
  auto entries = map_data_entries(overture);
  if (!entries.ok()) return fail(std::move(entries).error());

  // A comma goes before every element but the first, so element i is rectangle i. For example,
  // three rectangles with an empty middle one write [{…},null,{…}].
  std::string out = "[";
  for (std::size_t i = 0; i < tiles.value().size(); ++i) {
    const tiles_spec::TileRect& tile = tiles.value()[i];
    if (i > 0) out += ',';
    auto layers = compose_rectangle(tile, rectangle_roads(roads.value(), tile), entries.value(),
                                    origin_lon, origin_lat);
    if (!layers.ok()) {
      // The rectangle's refusal is rewrapped with its id, so the caller learns which rectangle
      // failed.
      return fail(geojson::GeodataInputError::tile_compose(tile.id, layers.error().message()));
    }
    if (composed_any(layers.value())) {
      write_ground_layers(layers.value(), out);
    } else {
      out += "null";
    }
  }
  out += ']';
  return out;
}

Result<std::string, std::string> ground_materials_compose_tiles(std::string_view roads_by_tile,
                                                                std::string_view overture,
                                                                double origin_lon, double origin_lat,
                                                                std::string_view tiles) {
  // With several malformed texts, only the first in argument order is reported.
  auto roads_doc = tiles_spec::parse_labelled_json(roads_by_tile, "roads_by_tile");
  if (!roads_doc.ok()) return fail(std::move(roads_doc).error());
  auto overture_doc = tiles_spec::parse_labelled_json(overture, "overture_fc");
  if (!overture_doc.ok()) return fail(std::move(overture_doc).error());
  auto tiles_doc = tiles_spec::parse_labelled_json(tiles, "tiles");
  if (!tiles_doc.ok()) return fail(std::move(tiles_doc).error());
  auto out = compose_ground_tiles(roads_doc.value().root(), overture_doc.value().root(), origin_lon,
                                  origin_lat, tiles_doc.value().root());
  if (!out.ok()) return fail(out.error().message());
  return std::move(out).value();
}

}  // namespace om::ground
