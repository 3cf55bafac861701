/*
 * Composes a whole area's ground layers one rectangle at a time. The inputs are checked once, then
 * each rectangle is composed, written as text, read back and folded into a single LayerMerge. The
 * merge is finished and then cleaned. Rectangles that compose nothing are skipped, and a failed
 * internal read-back throws std::logic_error instead of returning a refusal.
 */
#include "ground/ground_fused.h"

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ground/ground_materials.h"
#include "ground/ground_tiles.h"
#include "json/json_reader.h"
#include "layers/layer_merge.h"
#include "tiles_spec/labelled_json.h"

namespace om::ground {
namespace {

// Our own writer's text always reads back at this depth; anything else is a fault of ours.
json::Document read_back(std::string_view text) {
  // Reading at kRectangleDocumentDepth accepts both a rectangle's document and the merged
  // document, each one level deeper than the inputs.
  auto doc = json::parse(text, {.max_depth = kRectangleDocumentDepth});
  if (!doc.ok()) {
    throw std::logic_error("internal error: composed layers do not read back: " +
                           doc.error().message());
  }
  return std::move(doc).value();
}

}  // namespace

Result<std::string, geojson::GeodataInputError> compose_and_merge_tiles(
    json::Value roads_by_tile, json::Value overture, double origin_lon, double origin_lat,
    std::span<const tiles_spec::TileRect> tiles) {
  // Both input checks run before any rectangle is composed, so a bad key or bad map data is
  // refused before any work starts.
  auto roads = check_roads_by_tile_keys(roads_by_tile, tiles);
  if (!roads.ok()) return fail(std::move(roads).error());
  auto entries = map_data_entries(overture);
  if (!entries.ok()) return fail(std::move(entries).error());

  layers::LayerMerge merge;
  std::string text;
  for (const tiles_spec::TileRect& tile : tiles) {
    // The buffer is reused; clearing it drops the previous rectangle's text.
    text.clear();
    {
      auto layers = compose_rectangle(tile, rectangle_roads(roads.value(), tile), entries.value(),
                                      origin_lon, origin_lat);
      if (!layers.ok()) {
        // The refusal names the rectangle's id along with the composition's message.
        return fail(geojson::GeodataInputError::tile_compose(tile.id, layers.error().message()));
      }
      if (!composed_any(layers.value())) continue;
      write_ground_layers(layers.value(), text);
    }
    const json::Document doc = read_back(text);
    merge_layer_into(merge, doc.root());
  }
  return layers::finish_merged_layers(std::move(merge));
}

Result<std::string, std::string> ground_tiles_entry(std::string_view roads_by_tile,
                                                    std::string_view overture, double origin_lon,
                                                    double origin_lat, std::string_view tiles_text,
                                                    const CleanOptions& options) {
  std::string merged;
  {
    // The inputs' documents are gone before the merge is read back and cleaned.
    auto roads_doc = tiles_spec::parse_labelled_json(roads_by_tile, "roads_by_tile");
    if (!roads_doc.ok()) return fail(std::move(roads_doc).error());
    auto overture_doc = tiles_spec::parse_labelled_json(overture, "overture_fc");
    if (!overture_doc.ok()) return fail(std::move(overture_doc).error());
    auto tiles_doc = tiles_spec::parse_labelled_json(tiles_text, "tiles");
    if (!tiles_doc.ok()) return fail(std::move(tiles_doc).error());
    auto tiles = tiles_spec::parse_tiles_spec(tiles_doc.value().root(), kComposeAndMergeOperation);
    if (!tiles.ok()) return fail(tiles.error().message());
    auto out = compose_and_merge_tiles(roads_doc.value().root(), overture_doc.value().root(),
                                       origin_lon, origin_lat, tiles.value());
    if (!out.ok()) return fail(out.error().message());
    merged = std::move(out).value();
  }
  // Nothing composed is {} whatever the cleaning arguments, as the two-step form gives.
  if (merged == "{}") return merged;
  // The merge nests as deep as a rectangle's document, so the same read-back depth applies.
  const json::Document doc = read_back(merged);
  const std::vector<layers::LayerFeatures> layers = layers_of_document(doc.root());
  auto cleaned = clean_v3(layers, options);
  if (!cleaned.ok()) return fail(cleaned.error().message());
  return std::move(cleaned).value();
}

}  // namespace om::ground
