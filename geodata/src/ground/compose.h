#pragma once
// One tile's ground-material layers from its road centre lines and the area's map-data features:
// roads buffered in the frame at the area's origin (not clipped), map data classified and clipped
// to the tile's box, the five layers assembled and cut.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "ground/ground_materials.h"
#include "json/json_document.h"
#include "roads/ground_material_error.h"

namespace om::ground {

// The "features" array of a collection (nothing for absent or null), or the refusal naming it.
Result<std::optional<json::Value>, roads::GroundMaterialInputError> collection_features(
    json::Value collection, std::string_view name);

// The layers borrow both documents.
Result<GroundMaterialLayers, roads::GroundMaterialInputError> compose_ground_layers(
    json::Value roads, json::Value map_data, double lon0, double lat0, const Bbox& bbox);

// The whole call on the two documents' texts, in the order of its refusals: the roads' syntax,
// the map data's syntax, then the composition's own.
Result<std::string, std::string> ground_materials_compose(std::string_view roads_text,
                                                          std::string_view map_data_text,
                                                          double lon0, double lat0,
                                                          const Bbox& bbox);

}  // namespace om::ground
