#pragma once
// One ground layer cut to the area square. Features wholly inside are kept as they are (their
// geometry borrowed from the input); Polygon and MultiPolygon features that cross the edge are
// cut by the polygon adapter and clamped into the square; everything else is dropped. The input
// is only borrowed, so the caller's document must outlive the result.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ground_clean/ground_clean_error.h"
#include "json/json_document.h"
#include "polygon/clip_polygons.h"
#include "wire/polygon_rings.h"

namespace om::ground {

// The area square in degrees: west and east longitudes, south and north latitudes.
struct AoiBox {
  double west;
  double south;
  double east;
  double north;
};

struct ClippedFeature {
  std::uint64_t index;      // position in the layer's features: the output id
  json::Value element;      // the input feature, for its properties
  json::Value geometry;     // the input geometry: the output one when the feature is kept whole
  bool cut = false;
  // When cut: the pieces, exterior first, every ring closed and clamped into the square.
  std::vector<polygon::Polygon> pieces;
};

struct ClippedLayer {
  // The property keys of every feature of the layer, kept or dropped, in order of first
  // appearance; views into the input.
  std::vector<std::string_view> keys;
  std::vector<ClippedFeature> features;
};

// The inclusive inside test of a `coordinates` value: every position (an array whose first
// element is a number) has a numeric second element and lies within the square; anything that
// is not an array counts as inside. A NaN comparison is false, so it lands outside. Walks with
// an explicit stack.
bool coordinates_inside_box(json::Value coordinates, const AoiBox& box);

// Every vertex of the polygon clamped into the box as given (exterior first, then the holes).
std::vector<wire::Ring> clamped_rings(const polygon::Polygon& polygon, const AoiBox& box);

// The layer's features cut to the box. Refuses the whole layer, as "layer {name}: feature {i}
// has no geometry", at the first element that is not an object or has no `geometry` member.
// A fault of the boolean operation drops its feature and nothing else.
Result<ClippedLayer, GroundCleanError> clip_layer_features(std::string_view name,
                                                           std::span<const json::Value> features,
                                                           const AoiBox& box);

}  // namespace om::ground
