#pragma once
// Ground-material layer hashes: one leaf per material (the name is part of it: the same footprint
// under two materials is different ground), rolled up at level tile. Only Polygon and
// MultiPolygon features count; ids and properties are never read; WGS84 degrees are hashed as
// binary64, never narrowed, with -0.0 folded into +0.0.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "errors/wire_error.h"
#include "json/json_document.h"

namespace om::hash {

// The leaf of one material's FeatureCollection.
Result<std::string, WireError> entity_ground_layer_digest(std::string_view material,
                                                          json::Value layer);

// One leaf per material, in ascending byte order of the names.
Result<std::vector<std::string>, WireError> ground_material_leaf_list(json::Value document);

// The roll-up at level tile of every material leaf.
Result<std::string, WireError> ground_layer_hash(json::Value document);

}  // namespace om::hash
