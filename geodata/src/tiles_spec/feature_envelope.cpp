/*
 * Computes longitude/latitude envelopes of GeoJSON features by walking their geometry and
 * coordinate values with an explicit stack. Every finite numeric pair found widens a min/max
 * accumulator. feature_envelope prefers the feature's own bbox when own_bbox accepts it, and
 * otherwise measures the geometry. envelope_features does this for each element of a features
 * array. An envelope that took no position is reported as nothing.
 */
#include "tiles_spec/feature_envelope.h"

#include <algorithm>
#include <cmath>

namespace om::tiles_spec {
namespace {

// A stack entry: `geometry` picks whether the value is read for "geometries"/"coordinates" members
// or as a coordinates array.
struct Item {
  json::Value value;
  bool geometry;  // a geometry object, else a coordinates value
};

void widen(Envelope& acc, double x, double y) {
  acc[0] = std::min(acc[0], x);
  acc[1] = std::min(acc[1], y);
  acc[2] = std::max(acc[2], x);
  acc[3] = std::max(acc[3], y);
}

// One explicit stack for geometries and coordinates alike, so no input nests the walk deeper
// than the reader's own limit allows it to hold. Order does not matter: widening commutes.
void walk(Item start, Envelope& acc) {
  std::vector<Item> stack{start};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const json::Value v = item.value;
    if (item.geometry) {
      // A non-object geometry, such as a number inside "geometries", is skipped without error.
      if (!v.is_object()) continue;
      if (const auto members = v.find("geometries"); members && members->is_array()) {
        for (const json::Value g : members->elements()) stack.push_back({g, true});
      }
      // Both members are followed when present, so an object with "geometries" and "coordinates"
      // counts positions from both.
      if (const auto coordinates = v.find("coordinates")) stack.push_back({*coordinates, false});
      continue;
    }
    if (!v.is_array() || v.size() == 0) continue;
    auto it = v.elements().begin();
    const json::Value first = *it;
    // Only the first two elements are read, so [10, 20, 5] widens by (10, 20); [1] and [1, "a"]
    // widen nothing.
    if (first.is_number()) {
      if (v.size() < 2) continue;
      const json::Value second = *++it;
      if (!second.is_number()) continue;
      const double x = first.to_f64(), y = second.to_f64();
      // A position with any non-finite coordinate is skipped whole, never taken on one axis only.
      if (std::isfinite(x) && std::isfinite(y)) widen(acc, x, y);
      continue;
    }
    for (const json::Value e : v.elements()) stack.push_back({e, false});
  }
}

// kEmptyEnvelope starts with min above max, so this is false until the first widen; one position
// gives min == max and counts as taken.
bool taken(const Envelope& acc) { return acc[0] <= acc[2] && acc[1] <= acc[3]; }

// A feature's own "bbox" of four, or six (x, y, z twice), finite numbers with min <= max.
std::optional<Envelope> own_bbox(json::Value bbox) {
  if (!bbox.is_array() || (bbox.size() != 4 && bbox.size() != 6)) return std::nullopt;
  const bool six = bbox.size() == 6;
  Envelope e{};
  std::size_t i = 0, taken_count = 0;
  for (const json::Value v : bbox.elements()) {
    // In six values [x0, y0, z0, x1, y1, z1], indices 2 and 5 are the z values and are skipped, so
    // e gets x0, y0, x1, y1 in envelope order; [0, 1, 9, 2, 3, 9] gives [0, 1, 2, 3].
    const bool corner = six ? (i != 2 && i != 5) : true;
    ++i;
    if (!corner) continue;
    // The z values are skipped before this check, so they need not be numbers.
    if (!v.is_number()) return std::nullopt;
    const double d = v.to_f64();
    if (!std::isfinite(d)) return std::nullopt;
    e[taken_count++] = d;
  }
  // An inverted bbox is not an error: feature_envelope then falls back to the geometry.
  if (!(e[0] <= e[2] && e[1] <= e[3])) return std::nullopt;
  return e;
}

}  // namespace

void coords_envelope(json::Value coordinates, Envelope& accumulator) {
  walk({coordinates, false}, accumulator);
}

std::optional<Envelope> geometry_envelope(json::Value geometry) {
  if (!geometry.is_object()) return std::nullopt;
  Envelope acc = kEmptyEnvelope;
  walk({geometry, true}, acc);
  if (!taken(acc)) return std::nullopt;
  return acc;
}

std::optional<Envelope> feature_envelope(json::Value feature) {
  if (!feature.is_object()) return std::nullopt;
  if (const auto bbox = feature.find("bbox")) {
    if (const std::optional<Envelope> own = own_bbox(*bbox)) return own;
  }
  const auto geometry = feature.find("geometry");
  // A missing or null geometry with no usable bbox gives no envelope.
  if (!geometry || geometry->is_null()) return std::nullopt;
  return geometry_envelope(*geometry);
}

std::vector<EnvelopedFeature> envelope_features(std::optional<json::Value> features) {
  std::vector<EnvelopedFeature> out;
  // A features value that is not an array yields an empty list, the same as no features.
  if (!features || !features->is_array()) return out;
  out.reserve(features->size());
  for (const json::Value f : features->elements()) out.push_back({f, feature_envelope(f)});
  return out;
}

}  // namespace om::tiles_spec
