/*
 * Reads a GeoJSON Polygon's coordinates. ring_from_json keeps the x and y of each position, and
 * rings_from_json takes the first ring as the exterior and the rest as interiors, closing every
 * ring only after all of them have been read.
 */
#include "wire/polygon_rings.h"

namespace om::wire {
namespace {

// Compares only x and y with ==, so a ring ending in NaN always gets its first point appended; for
// example, [[0,0],[1,0],[1,1]] gains [0,0]. An empty ring is left as it is.
void close_ring(Ring& ring) {
  if (ring.empty()) return;
  // Copied rather than referenced, because push_back may reallocate the ring.
  const auto first = ring.front();
  const auto& last = ring.back();
  if (!(last[0] == first[0] && last[1] == first[1])) ring.push_back(first);
}

}  // namespace

std::optional<Ring> ring_from_json(json::Value value) {
  if (!value.is_array()) return std::nullopt;
  Ring ring;
  ring.reserve(value.size());
  for (const json::Value position : value.elements()) {
    if (!position.is_array() || position.size() < 2) return std::nullopt;
    auto it = position.elements().begin();
    const json::Value x = *it;
    const json::Value y = *++it;
    if (!x.is_number() || !y.is_number()) return std::nullopt;
    ring.push_back({x.to_f64(), y.to_f64()});
  }
  return ring;
}

std::optional<PolygonRings> rings_from_json(json::Value value) {
  // An empty array is refused, so the exterior always comes from an element.
  if (!value.is_array() || value.size() == 0) return std::nullopt;
  PolygonRings polygon;
  bool first = true;
  for (const json::Value element : value.elements()) {
    auto ring = ring_from_json(element);
    if (!ring) return std::nullopt;
    if (first) {
      polygon.exterior = std::move(*ring);
      first = false;
    } else {
      polygon.interiors.push_back(std::move(*ring));
    }
  }
  close_ring(polygon.exterior);
  for (Ring& ring : polygon.interiors) close_ring(ring);
  return polygon;
}

}  // namespace om::wire
