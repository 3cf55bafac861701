#pragma once
// The longitude/latitude extent by which the tiled operations hand an area's features to its
// rectangles: a feature's own usable "bbox" decides (even far from its geometry), else the extent
// of every finite position its geometry holds. Nothing is projected and nothing wraps at the
// antimeridian.

#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "json/json_document.h"

namespace om::tiles_spec {

// [west, south, east, north] with west <= east and south <= north.
using Envelope = std::array<double, 4>;

// The accumulator an envelope starts from: no position taken yet.
inline constexpr Envelope kEmptyEnvelope = {
    std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

std::optional<Envelope> feature_envelope(json::Value feature);
// Over "coordinates" and, member by member, "geometries"; "type" is never read.
std::optional<Envelope> geometry_envelope(json::Value geometry);
// Widens `accumulator` by every finite position in `coordinates`. An array whose first element
// is a number is a position and nothing inside it is visited.
void coords_envelope(json::Value coordinates, Envelope& accumulator);

// Closed intervals: an envelope touching the box's edge or corner meets it.
inline bool envelope_meets(const Envelope& e, const std::array<double, 4>& bbox) {
  return e[0] <= bbox[2] && e[2] >= bbox[0] && e[1] <= bbox[3] && e[3] >= bbox[1];
}

// A borrowed feature beside its envelope, measured once a call and shared by every rectangle.
struct EnvelopedFeature {
  json::Value feature;
  std::optional<Envelope> envelope;
};

// Every element of a "features" array, in order (nothing for no array).
std::vector<EnvelopedFeature> envelope_features(std::optional<json::Value> features);

}  // namespace om::tiles_spec
