#pragma once
// The input refusals of the geodata operations: one kind a variant, one fixed text a kind. The
// ground compositions refuse with their own member family (roads/ground_material_error.h); the
// tiled operations carry a member family's message, or a rectangle list's, as the text it shows.

#include <cstdint>
#include <string>
#include <utility>

#include "core/error_table.h"
#include "core/message.h"

namespace om::geojson {

enum class GeodataInputErrorKind : std::uint8_t {
  RoadInputNotCollection,
  TilesSpec,             // {0} the rectangle list's refusal, unchanged
  RoadsByTileNotObject,
  UnknownRoadsKey,       // {0} the member name, verbatim
  OvertureInput,         // {0} the map-data collection's refusal
  TileCompose,           // {1} the rectangle's id, {0} its composition's refusal
  TreesNotFeatureCollection,
  EmptyTreeSource,
  LandUseNotCollection,
  // Buildings: the label ({0}), the collection, one rectangle's extrusion ({1} its id, {0} the
  // extrusion's refusal).
  UnsupportedBuildingSource,
  BuildingsNotFeatureCollection,
  TileExtrusion,
  Count,
};

inline constexpr ErrorRow<GeodataInputErrorKind> kGeodataInputErrorRows[] = {
    {GeodataInputErrorKind::RoadInputNotCollection,
     "road input must be a FeatureCollection object with a `features` array"},
    {GeodataInputErrorKind::TilesSpec, "{0}"},
    {GeodataInputErrorKind::RoadsByTileNotObject,
     "`roads_by_tile` must be a JSON object of {key: FeatureCollection}"},
    {GeodataInputErrorKind::UnknownRoadsKey,
     "roads_by_tile names {0}, which is not a rectangle id in `tiles` nor a chunk any rectangle "
     "names"},
    {GeodataInputErrorKind::OvertureInput, "overture_fc: {0}"},
    {GeodataInputErrorKind::TileCompose, "tile {1}: {0}"},
    {GeodataInputErrorKind::TreesNotFeatureCollection,
     "tree input must be a FeatureCollection object with a `features` array"},
    {GeodataInputErrorKind::EmptyTreeSource,
     "tree `source` must not be empty; pass \"osm\" for the world FlatGeobuf"},
    {GeodataInputErrorKind::LandUseNotCollection,
     "land-use input must be a FeatureCollection object with a `features` array"},
    {GeodataInputErrorKind::UnsupportedBuildingSource,
     "Unsupported building source: {0}; the label must not be empty"},
    {GeodataInputErrorKind::BuildingsNotFeatureCollection,
     "building input must be a FeatureCollection object with a `features` array"},
    {GeodataInputErrorKind::TileExtrusion, "tile {1}: {0}"},
};

class GeodataInputError {
 public:
  explicit GeodataInputError(GeodataInputErrorKind kind) : kind_(kind) {}
  static GeodataInputError tiles_spec(std::string message) {
    return GeodataInputError(GeodataInputErrorKind::TilesSpec, std::move(message));
  }
  static GeodataInputError unknown_roads_key(std::string key) {
    return GeodataInputError(GeodataInputErrorKind::UnknownRoadsKey, std::move(key));
  }
  static GeodataInputError overture_input(std::string message) {
    return GeodataInputError(GeodataInputErrorKind::OvertureInput, std::move(message));
  }
  static GeodataInputError tile_compose(std::string tile_id, std::string message) {
    return GeodataInputError(GeodataInputErrorKind::TileCompose, std::move(message),
                             std::move(tile_id));
  }
  static GeodataInputError unsupported_building_source(std::string label) {
    return GeodataInputError(GeodataInputErrorKind::UnsupportedBuildingSource, std::move(label));
  }
  static GeodataInputError tile_extrusion(std::string tile_id, std::string message) {
    return GeodataInputError(GeodataInputErrorKind::TileExtrusion, std::move(message),
                             std::move(tile_id));
  }

  GeodataInputErrorKind kind() const { return kind_; }
  std::string message() const {
    return format_message(row_text<kGeodataInputErrorRows>(kind_),
                          {std::string_view(text_), std::string_view(tile_id_)});
  }

 private:
  GeodataInputError(GeodataInputErrorKind kind, std::string text, std::string tile_id = {})
      : kind_(kind), text_(std::move(text)), tile_id_(std::move(tile_id)) {}
  GeodataInputErrorKind kind_;
  std::string text_;
  std::string tile_id_;
};

}  // namespace om::geojson
