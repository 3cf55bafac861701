#pragma once
// The input refusals of the geodata operations: one kind a variant, one fixed text a kind. The
// ground compositions refuse with their own member family (roads/ground_material_error.h).

#include <cstdint>
#include <string>

#include "core/error_table.h"

namespace om::geojson {

enum class GeodataInputErrorKind : std::uint8_t {
  RoadInputNotCollection,
  TreesNotFeatureCollection,
  EmptyTreeSource,
  LandUseNotCollection,
  Count,
};

inline constexpr ErrorRow<GeodataInputErrorKind> kGeodataInputErrorRows[] = {
    {GeodataInputErrorKind::RoadInputNotCollection,
     "road input must be a FeatureCollection object with a `features` array"},
    {GeodataInputErrorKind::TreesNotFeatureCollection,
     "tree input must be a FeatureCollection object with a `features` array"},
    {GeodataInputErrorKind::EmptyTreeSource,
     "tree `source` must not be empty; pass \"osm\" for the world FlatGeobuf"},
    {GeodataInputErrorKind::LandUseNotCollection,
     "land-use input must be a FeatureCollection object with a `features` array"},
};

class GeodataInputError {
 public:
  explicit GeodataInputError(GeodataInputErrorKind kind) : kind_(kind) {}
  GeodataInputErrorKind kind() const { return kind_; }
  std::string message() const { return std::string(row_text<kGeodataInputErrorRows>(kind_)); }

 private:
  GeodataInputErrorKind kind_;
};

}  // namespace om::geojson
