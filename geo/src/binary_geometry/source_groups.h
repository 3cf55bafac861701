#pragma once
// The content rules of a geometry document's source entries (GeoJSON features the service turns
// into geometry itself): every group is known and ordered, every entry listed exactly once,
// vegetation entries are Point features whose keys no vegetation mesh uses, ground-material
// entries are FeatureCollections of Features.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binary_geometry/geometry_metadata.h"
#include "json/json_document.h"

namespace om {

// `sources`: none for an empty object, else an object of group name to (entry key to feature).
// `source_order`: group name to entry keys. The refusal text on failure.
std::optional<std::string> check_source_groups(
    std::optional<json::Value> sources,
    std::span<const std::pair<std::string, std::vector<std::string>>> source_order,
    std::span<const MeshGroup> mesh_groups);

// An object with "type" "Feature" and a "geometry" object of "type" "Point" whose "coordinates"
// are an array of at least two numbers.
bool is_point_feature(json::Value v);

}  // namespace om
