/*
 * Cuts one layer's features to the area box. clip_layer_features first gathers every property key,
 * then tests whether all of each feature's positions lie inside. A feature that does is kept
 * whole, borrowing the input; otherwise its Polygon or MultiPolygon is intersected with the box
 * rectangle and every piece's vertices are clamped into the box. The inside test walks nested
 * coordinate arrays with an explicit stack.
 */
#include "ground_clean/ground_clip.h"

#include <algorithm>
#include <utility>

#include "core/message.h"
#include "flat_table/growth_safe_table.h"

namespace om::ground {
namespace {

// {0} is filled with the feature's index in the layer.
constexpr std::string_view kNoGeometry = "feature {0} has no geometry";

// An array whose first element is a number.
bool is_position(json::Value v) {
  // An empty array is not a position, so it is descended into and contributes nothing.
  return v.is_array() && v.size() > 0 && (*v.elements().begin()).is_number();
}

// A position with fewer than two elements lies outside. The bounds are inclusive, so a vertex
// exactly on an edge counts as inside.
bool position_inside(json::Value position, const AoiBox& box) {
  if (position.size() < 2) return false;
  auto it = position.elements().begin();
  const json::Value xv = *it;
  const json::Value yv = *++it;
  if (!yv.is_number()) return false;
  const double x = xv.to_f64();
  const double y = yv.to_f64();
  return box.west <= x && x <= box.east && box.south <= y && y <= box.north;
}

// When lo exceeds hi the result is hi; for example, clamp_to(5, 4, 3) gives 3.
double clamp_to(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Keys are collected across all features, including any later dropped, in order of first
// appearance; `seen` keeps each key once. Non-object features and properties contribute nothing.
void collect_keys(std::span<const json::Value> features, std::vector<std::string_view>& keys) {
  flat_table::Set<std::string_view> seen;
  for (const json::Value f : features) {
    if (!f.is_object()) continue;
    const std::optional<json::Value> properties = f.find("properties");
    if (!properties || !properties->is_object()) continue;
    for (const json::Member m : properties->members()) {
      if (seen.insert(m.key).second) keys.push_back(m.key);
    }
  }
}

// The polygons of a crossing geometry, or nothing when it is not a readable Polygon or
// MultiPolygon (the feature is then dropped).
std::optional<std::vector<polygon::Polygon>> read_polygons(json::Value geometry) {
  // One unreadable member rejects the whole MultiPolygon here, unlike in the cover-area measure,
  // which skips such members.
  const std::optional<json::Value> type = geometry.find("type");
  const std::optional<json::Value> coordinates = geometry.find("coordinates");
  if (!type || !type->is_string() || !coordinates) return std::nullopt;
  std::vector<polygon::Polygon> polygons;
  if (type->as_string() == "Polygon") {
    auto rings = wire::rings_from_json(*coordinates);
    if (!rings) return std::nullopt;
    polygons.push_back(std::move(*rings));
    return polygons;
  }
  if (type->as_string() == "MultiPolygon") {
    if (!coordinates->is_array()) return std::nullopt;
    polygons.reserve(coordinates->size());
    for (const json::Value member : coordinates->elements()) {
      auto rings = wire::rings_from_json(member);
      if (!rings) return std::nullopt;
      polygons.push_back(std::move(*rings));
    }
    return polygons;
  }
  return std::nullopt;
}

}  // namespace

// Elements that are not arrays are skipped at every depth, and an empty array counts as inside.
bool coordinates_inside_box(json::Value coordinates, const AoiBox& box) {
  if (!coordinates.is_array()) return true;
  if (is_position(coordinates)) return position_inside(coordinates, box);
  // Arrays still to test, each as the range of its elements not yet tested.
  using It = json::Value::ElementIterator;
  std::vector<std::pair<It, It>> stack;
  stack.emplace_back(coordinates.elements().begin(), coordinates.elements().end());
  while (!stack.empty()) {
    auto& [next, end] = stack.back();
    if (next == end) {
      stack.pop_back();
      continue;
    }
    const json::Value v = *next;
    ++next;
    if (!v.is_array()) continue;
    if (is_position(v)) {
      if (!position_inside(v, box)) return false;
      continue;
    }
    stack.emplace_back(v.elements().begin(), v.elements().end());  // `next` is not used again
  }
  return true;
}

// Clamps against the box as given, so each output ring keeps its input's vertex count.
std::vector<wire::Ring> clamped_rings(const polygon::Polygon& polygon, const AoiBox& box) {
  std::vector<wire::Ring> rings;
  rings.reserve(1 + polygon.interiors.size());
  auto clamp_ring = [&](const wire::Ring& ring) {
    wire::Ring out;
    out.reserve(ring.size());
    for (const auto& p : ring) {
      out.push_back({clamp_to(p[0], box.west, box.east), clamp_to(p[1], box.south, box.north)});
    }
    rings.push_back(std::move(out));
  };
  clamp_ring(polygon.exterior);
  for (const wire::Ring& hole : polygon.interiors) clamp_ring(hole);
  return rings;
}

Result<ClippedLayer, GroundCleanError> clip_layer_features(std::string_view name,
                                                           std::span<const json::Value> features,
                                                           const AoiBox& box) {
  ClippedLayer layer;
  collect_keys(features, layer.keys);
  // Ordering the bounds keeps the clip rectangle well formed even for a reversed box; the
  // rectangle is closed, with five vertices.
  const double minx = std::min(box.west, box.east), maxx = std::max(box.west, box.east);
  const double miny = std::min(box.south, box.north), maxy = std::max(box.south, box.north);
  polygon::Polygon rectangle;
  rectangle.exterior = {{maxx, miny}, {maxx, maxy}, {minx, maxy}, {minx, miny}, {maxx, miny}};

  for (std::size_t i = 0; i < features.size(); ++i) {
    const json::Value element = features[i];
    const std::optional<json::Value> geometry =
        element.is_object() ? element.find("geometry") : std::nullopt;
    // An element that is not an object, or has no geometry, refuses the whole layer. A geometry
    // that is present but not an object, such as null, only drops its feature.
    if (!geometry) {
      return fail(GroundCleanError::layer(name, format_message(kNoGeometry, {std::uint64_t{i}})));
    }
    if (!geometry->is_object()) continue;
    ClippedFeature feature{std::uint64_t{i}, element, *geometry, false, {}};
    const std::optional<json::Value> coordinates = geometry->find("coordinates");
    // A geometry without `coordinates` takes the cutting path too, where read_polygons rejects it
    // and the feature is dropped.
    if (!coordinates || !coordinates_inside_box(*coordinates, box)) {
      auto polygons = read_polygons(*geometry);
      if (!polygons) continue;
      auto cut = polygon::clip_polygons(*polygons, rectangle, polygon::BooleanOp::Intersection);
      if (!cut.ok()) continue;  // the fault stays with this feature
      for (const polygon::Polygon& piece : cut.value()) {
        // An empty exterior is skipped, so the front of `rings` is always a real exterior.
        if (piece.exterior.empty()) continue;
        std::vector<wire::Ring> rings = clamped_rings(piece, box);
        polygon::Polygon clamped;
        clamped.exterior = std::move(rings.front());
        clamped.interiors.assign(std::make_move_iterator(rings.begin() + 1),
                                 std::make_move_iterator(rings.end()));
        feature.pieces.push_back(std::move(clamped));
      }
      // A feature wholly cut away leaves no pieces and is dropped.
      if (feature.pieces.empty()) continue;
      feature.cut = true;
    }
    layer.features.push_back(std::move(feature));
  }
  return layer;
}

}  // namespace om::ground
