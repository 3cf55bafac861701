#pragma once
// Reducing a vegetation geometry to one seating position, the area's south-west anchor, and the
// projection both layer assignments use to decide membership in the local metre frame.

#include <optional>
#include <string_view>

#include "core/result.h"
#include "errors/tile_payload_error.h"
#include "json/json_document.h"

namespace om::layers {

// Degrees: longitude, then latitude.
struct LonLat {
  double lon;
  double lat;
};

// The refusal of a feature that cannot be seated; its kinds and texts live with the payload
// refusals.
using VegetationGeometryError = VegetationPlacementError;

// The area centroid of a ring's usable positions (arrays whose first two elements are numbers),
// a closing repeat of the first position dropped; their mean when the signed area is zero.
// Nothing when no element is usable.
std::optional<LonLat> ring_centroid(json::Value ring);

// The south-west corner (minimum longitude, minimum latitude) of the polygon's first ring, or
// nothing when the polygon has no such ring or one of its elements is not a position.
std::optional<LonLat> polygon_sw_origin(json::Value polygon);

// Nothing to seat, a position, or the refusal of a Polygon or MultiPolygon without usable rings,
// of another named type, or of a typeless geometry that is no bare point. `key` only labels it.
Result<std::optional<LonLat>, VegetationGeometryError> vegetation_seat_point(std::string_view key,
                                                                             json::Value geometry);

// Metres east and north of `origin`, in the one order of operations the host also uses.
struct LocalXY {
  double x;
  double y;
};
LocalXY project_to_local(LonLat p, LonLat origin);

// A tile's context box in the local frame: the core square of `inference` metres at index i
// (column for x, row for y) grown by the half margin `m` on every side.
struct BoxSpan {
  double lo;
  double hi;
};
BoxSpan context_span(std::uint64_t index, double step_m, double inference_m, double m);

// A position: an array of two or more elements whose first two are numbers.
std::optional<LonLat> read_position(json::Value v);

}  // namespace om::layers
