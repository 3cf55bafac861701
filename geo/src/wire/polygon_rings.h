#pragma once
// Readers of GeoJSON polygon rings. They never fail: a malformed value gives nothing, and what
// nothing means is the caller's decision.

#include <array>
#include <optional>
#include <vector>

#include "json/json_document.h"

namespace om::wire {

using Ring = std::vector<std::array<double, 2>>;

struct PolygonRings {
  Ring exterior;
  std::vector<Ring> interiors;
};

// One ring: an array (possibly empty) of positions, each an array of at least two elements whose
// first two are numbers (integers converted to f64; further elements ignored). Any other shape
// gives nothing. No closing, no deduplication.
std::optional<Ring> ring_from_json(json::Value value);

// A Polygon's `coordinates`: a non-empty array of rings, the first the exterior. One malformed
// ring gives nothing. Every non-empty ring comes back closed (its first point appended when the
// last differs; a NaN compares as different).
std::optional<PolygonRings> rings_from_json(json::Value value);

}  // namespace om::wire
