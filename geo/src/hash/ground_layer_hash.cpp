/*
 * Each material's GeoJSON FeatureCollection becomes one SHA-256 leaf, and the per-material leaves
 * are rolled up by compose_hashes at level tile. entity_ground_layer_digest first collects the
 * polygonal features, because their count is hashed before any of them. It then walks polygons,
 * rings, positions and components, hashing each count before its items, and checks shapes and
 * numbers as it goes. ground_material_leaf_list visits materials in name order, and
 * ground_layer_hash composes what it returns.
 */
#include "hash/ground_layer_hash.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/message.h"
#include "hash/content_hash.h"
#include "hash/sha256.h"
#include "json/compact_writer.h"

namespace om::hash {
namespace {

// The nested member `a`.`b`, or nothing when `v` or its `a` member is not an object.
std::optional<json::Value> at_path(json::Value v, std::string_view a, std::string_view b) {
  if (!v.is_object()) return std::nullopt;
  auto first = v.find(a);
  if (!first || !first->is_object()) return std::nullopt;
  return first->find(b);
}

WireError layer_refusal(std::string_view material, std::string_view what) {
  return WireError::not_hashable(format_message("ground layer {0}: {1}", {Quoted{material}, what}));
}

WireError feature_refusal(std::string_view material, std::uint64_t i, std::string_view what) {
  return WireError::not_hashable(
      format_message("ground layer {0} feature {1}: {2}", {Quoted{material}, i, what}));
}

struct Polygonal {
  bool multi;
  json::Value coordinates;
};

}  // namespace

Result<std::string, WireError> entity_ground_layer_digest(std::string_view material,
                                                          json::Value layer) {
  std::optional<json::Value> features;
  // A layer that is not an object ends up here with no features and is refused the same way.
  if (layer.is_object()) features = layer.find("features");
  if (!features || !features->is_array()) {
    return fail(layer_refusal(
        material, "no `features` array \xE2\x80\x94 the wire form is a GeoJSON FeatureCollection"));
  }
  std::vector<Polygonal> polygonal;
  for (json::Value feature : features->elements()) {
    auto type = at_path(feature, "geometry", "type");
    // A feature with no string `geometry.type` is skipped without a refusal, as are non-polygonal
    // types.
    if (!type || !type->is_string()) continue;
    const std::string_view t = type->as_string();
    if (t != "Polygon" && t != "MultiPolygon") continue;
    auto coordinates = at_path(feature, "geometry", "coordinates");
    if (!coordinates) {
      return fail(layer_refusal(material, "a polygonal feature has no `geometry.coordinates`"));
    }
    // Only this flag is kept; the feature's id and properties are never read.
    polygonal.push_back({t == "MultiPolygon", *coordinates});
  }

  Sha256 h;
  h.update(DomainTag::kEntityGroundLayer);
  h.update_field(material);
  // The count here is of polygonal features only, so skipped features leave no trace in the
  // preimage.
  h.update_u64_le(polygonal.size());
  for (std::size_t i = 0; i < polygonal.size(); ++i) {
    const Polygonal& f = polygonal[i];
    // `i` is the position among polygonal features, not in the original `features` array.
    auto refuse = [&](std::string_view what) { return feature_refusal(material, i, what); };
    // A Polygon's coordinates are its one polygon.
    std::vector<json::Value> polygons;
    if (f.multi) {
      if (!f.coordinates.is_array()) return fail(refuse("MultiPolygon coordinates are not an array"));
      for (json::Value p : f.coordinates.elements()) polygons.push_back(p);
    } else {
      // Wrapping makes a Polygon hash exactly like a one-part MultiPolygon with the same rings,
      // because the multi flag itself is never hashed.
      polygons.push_back(f.coordinates);
    }
    h.update_u64_le(polygons.size());
    for (json::Value polygon : polygons) {
      if (!polygon.is_array()) return fail(refuse("a polygon part is not a ring array"));
      h.update_u64_le(polygon.size());
      for (json::Value ring : polygon.elements()) {
        if (!ring.is_array()) return fail(refuse("a ring is not a position array"));
        h.update_u64_le(ring.size());
        for (json::Value position : ring.elements()) {
          if (!position.is_array()) return fail(refuse("a position is not an array"));
          h.update_u64_le(position.size());
          for (json::Value component : position.elements()) {
            if (!component.is_number()) {
              return fail(refuse(format_message("position component {0} is not a number",
                                                {std::string_view(json::compact_text(component))})));
            }
            const double v = component.to_f64();
            // Any refusal returns here, and the partially fed hash is dropped.
            if (!std::isfinite(v)) return fail(no_canonical_form("ground coordinate", v));
            // Folds -0.0 into +0.0; every other value is hashed bit for bit as binary64.
            h.update_f64_le(v == 0.0 ? 0.0 : v);
          }
        }
      }
    }
  }
  return hex_digest(h.finish());
}

Result<std::vector<std::string>, WireError> ground_material_leaf_list(json::Value document) {
  if (!document.is_object()) {
    return fail(WireError::not_hashable("ground-materials is not a JSON object keyed by material name"));
  }
  std::vector<json::Member> materials;
  for (json::Member m : document.members()) materials.push_back(m);
  // Byte-wise ascending keys; the first failing material in this order gives the refusal.
  std::sort(materials.begin(), materials.end(),
            [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  std::vector<std::string> leaves;
  leaves.reserve(materials.size());
  for (const json::Member& m : materials) {
    auto leaf = entity_ground_layer_digest(m.key, m.value);
    if (!leaf) return fail(std::move(leaf).error());
    leaves.push_back(std::move(leaf).value());
  }
  return leaves;
}

Result<std::string, WireError> ground_layer_hash(json::Value document) {
  auto leaves = ground_material_leaf_list(document);
  if (!leaves) return fail(std::move(leaves).error());
  // compose_hashes sorts its children, so the roll-up does not depend on the list order.
  return compose_hashes(leaves.value(), ComposeLevel::Tile);
}

}  // namespace om::hash
