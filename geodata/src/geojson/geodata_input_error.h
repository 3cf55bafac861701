#pragma once
// The input refusals of the geodata operations: one kind a variant, one fixed text a kind. The
// ground compositions refuse with their own member family (roads/ground_material_error.h).

#include <cstdint>
#include <string>
#include <utility>

#include "core/error_table.h"
#include "core/message.h"

namespace om::geojson {

enum class GeodataInputErrorKind : std::uint8_t {
  RoadInputNotCollection,
  // Buildings: the label, the collection, one rectangle's extrusion ({0} the rectangle id, {1}
  // the extrusion's message).
  UnsupportedBuildingSource,
  BuildingsNotFeatureCollection,
  TileExtrusion,
  Count,
};

// Every template is filled from the error's two texts, in order.
inline constexpr ErrorRow<GeodataInputErrorKind> kGeodataInputErrorRows[] = {
    {GeodataInputErrorKind::RoadInputNotCollection,
     "road input must be a FeatureCollection object with a `features` array"},
    {GeodataInputErrorKind::UnsupportedBuildingSource,
     "Unsupported building source: {0}; the label must not be empty"},
    {GeodataInputErrorKind::BuildingsNotFeatureCollection,
     "building input must be a FeatureCollection object with a `features` array"},
    {GeodataInputErrorKind::TileExtrusion, "tile {0}: {1}"},
};

class GeodataInputError {
 public:
  explicit GeodataInputError(GeodataInputErrorKind kind, std::string first = {},
                             std::string second = {})
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}
  GeodataInputErrorKind kind() const { return kind_; }
  std::string message() const {
    return format_message(row_text<kGeodataInputErrorRows>(kind_),
                          {std::string_view(first_), std::string_view(second_)});
  }

 private:
  GeodataInputErrorKind kind_;
  std::string first_;
  std::string second_;
};

}  // namespace om::geojson
