/*
 * Composes one tile's ground-material layers from two parsed GeoJSON documents, or from their
 * texts. The origin, the box, the roads and the map data are checked in that order, and the first
 * refusal is returned at once, so later checks never see an earlier bad input. Roads are then
 * buffered in a local frame at the origin, map data is classified and clipped to the box, and the
 * assembled layers go through the cut pass before being written.
 */
#include "ground/compose.h"

#include <cmath>
#include <optional>
#include <utility>

#include "frames/local_frame.h"
#include "geojson/feature_collection.h"
#include "ground/cut_pass.h"
#include "json/json_reader.h"
#include "roads/road_buffers.h"

namespace om::ground {

Result<std::optional<json::Value>, roads::GroundMaterialInputError> collection_features(
    json::Value collection, std::string_view name) {
  // The refusal carries `name`, so its message says which of the two inputs is not a feature
  // collection.
  return geojson::collection_features(
      collection, roads::GroundMaterialInputError::not_feature_collection(name));
}

Result<GroundMaterialLayers, roads::GroundMaterialInputError> compose_ground_layers(
    json::Value roads_value, json::Value map_data, double lon0, double lat0, const Bbox& bbox) {
  if (!std::isfinite(lon0) || !std::isfinite(lat0)) {
    return fail(roads::GroundMaterialInputError::origin_not_finite(lon0, lat0));
  }
  // The box is [lo_x, lo_y, hi_x, hi_y]. A NaN corner already fails the ordering tests, and the
  // loop also refuses infinities such as [0, 0, inf, 1].
  bool box_ok = bbox[0] <= bbox[2] && bbox[1] <= bbox[3];
  for (double v : bbox) box_ok = box_ok && std::isfinite(v);
  if (!box_ok) return fail(roads::GroundMaterialInputError::bbox_not_finite(bbox));
  auto road_features = collection_features(roads_value, "roads");
  if (!road_features.ok()) return fail(std::move(road_features).error());
  auto map_features = collection_features(map_data, "overture");
  if (!map_features.ok()) return fail(std::move(map_features).error());

  const frames::LocalFrame frame = frames::LocalFrame::at(lon0, lat0);
  auto road_layers = roads::road_buffers(road_features.value(), frame);
  if (!road_layers.ok()) return fail(std::move(road_layers).error());
  GroundMaterialLayers layers = assemble_ground_layers(
      std::move(road_layers).value(), map_data_layers(map_features.value(), bbox));
  // The cut runs on the assembled layers because its cutters come from both sources: water and
  // motor-road map features as well as motor road surfaces.
  cut_ground_layers(layers);
  return layers;
}

Result<std::string, std::string> ground_materials_compose(std::string_view roads_text,
                                                          std::string_view map_data_text,
                                                          double lon0, double lat0,
                                                          const Bbox& bbox) {
  auto roads_doc = json::parse(roads_text);
  if (!roads_doc.ok()) return fail(roads_doc.error().message());
  auto map_doc = json::parse(map_data_text);
  if (!map_doc.ok()) return fail(map_doc.error().message());
  auto layers = compose_ground_layers(roads_doc.value().root(), map_doc.value().root(), lon0,
                                      lat0, bbox);
  if (!layers.ok()) return fail(layers.error().message());
  std::string out;
  write_ground_layers(layers.value(), out);
  return out;
}

}  // namespace om::ground
