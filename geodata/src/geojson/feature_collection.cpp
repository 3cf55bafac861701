/*
 * Reads the properties and geometry of a GeoJSON feature, and writes the opening and closing of
 * collections and features through a CompactStream. `begin_feature` stops right after the
 * "properties" key, so the caller must write that value and close the object. The collection calls
 * bracket all of the features.
 */
#include "geojson/feature_collection.h"

namespace om::geojson {

FeatureParts feature_parts(json::Value feature) {
  FeatureParts parts;
  if (!feature.is_object()) return parts;
  parts.properties = feature.find("properties");
  // Properties that are not an object are treated as absent.
  if (parts.properties && !parts.properties->is_object()) parts.properties.reset();
  parts.geometry = feature.find("geometry");
  // Only a null geometry is dropped; a non-object geometry is kept as it is.
  if (parts.geometry && parts.geometry->is_null()) parts.geometry.reset();
  return parts;
}

void begin_feature_collection(json::CompactStream& w) {
  w.begin_object();
  w.key("type");
  w.string("FeatureCollection");
  w.key("features");
  w.begin_array();
}

void end_feature_collection(json::CompactStream& w) {
  w.end_array();
  w.end_object();
}

void begin_feature(json::CompactStream& w, std::optional<std::string_view> id,
                   std::optional<json::Value> geometry) {
  w.begin_object();
  w.key("type");
  w.string("Feature");
  if (id) {
    w.key("id");
    w.string(*id);
  }
  w.key("geometry");
  if (geometry) {
    w.value(*geometry);
  } else {
    w.begin_object();
    w.end_object();
  }
  w.key("properties");
}

}  // namespace om::geojson
