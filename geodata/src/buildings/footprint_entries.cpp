#include "buildings/footprint_entries.h"

#include <cmath>
#include <span>
#include <vector>

#include "extrude/footprint_extrusion.h"
#include "json/json_reader.h"

namespace om::buildings {

Result<std::string, std::string> extrude_footprints_text(std::string_view text, double origin_lon,
                                                         double origin_lat, double default_height,
                                                         FootprintOutput output) {
  using extrude::ExtrusionError;
  auto doc = json::parse(text);
  if (!doc.ok()) return fail(doc.error().message());
  // The origin is judged before the document's shape.
  if (!std::isfinite(origin_lon) || !std::isfinite(origin_lat)) {
    return fail(ExtrusionError::origin_not_finite(origin_lon, origin_lat).message());
  }
  const json::Value root = doc.value().root();
  if (!root.is_object()) return fail(ExtrusionError::not_a_feature_collection().message());
  const auto features = root.find("features");
  std::vector<json::Value> items;
  if (features && !features->is_null()) {
    if (!features->is_array()) return fail(ExtrusionError::not_a_feature_collection().message());
    items.reserve(features->size());
    for (json::Value f : features->elements()) items.push_back(f);
  }
  auto built = extrude::extrude_feature_collection(items, origin_lon, origin_lat, default_height);
  if (!built.ok()) return fail(built.error().message());
  std::string out;
  if (output == FootprintOutput::Meshes) {
    extrude::write_building_mesh_map(built.value(), out);
  } else {
    out += "{\"meshes\":";
    extrude::write_building_mesh_map(built.value(), out);
    out += ",\"attributes\":";
    extrude::write_building_attributes(built.value(), out);
    out += '}';
  }
  return out;
}

}  // namespace om::buildings
