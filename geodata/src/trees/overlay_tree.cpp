/*
 * Turns one feature of a city overlay into the shared tree shape. Its id comes from source_id, or
 * from a hash of its geometry text when that gives no text. The properties are a fixed set in
 * which the fields an overlay lacks are always null.
 */
#include "trees/overlay_tree.h"

#include <string>

#include "geojson/feature_collection.h"
#include "geojson/geojson_geometry.h"
#include "text/decimal_text.h"
#include "text/number_text.h"
#include "text/white_space.h"
#include "trees/tree_text.h"

namespace om::trees {
namespace {

// An I64 value counts as not above zero, and NaN fails the float comparison.
bool number_above_zero(json::Value v) {
  switch (v.kind()) {
    case json::Kind::U64: return v.as_u64() > 0;
    case json::Kind::I64: return false;
    default: return v.as_f64() > 0.0;
  }
}

}  // namespace

void write_overlay_dimension_text(std::optional<json::Value> value, json::CompactStream& w) {
  if (!value) {
    w.null();
    return;
  }
  switch (value->kind()) {
    case json::Kind::Null:
    case json::Kind::False: w.null(); return;
    case json::Kind::True: w.string("True"); return;
    case json::Kind::U64:
    case json::Kind::I64:
    case json::Kind::F64:
      if (number_above_zero(*value)) {
        w.string(value_to_text(*value));
      } else {
        w.null();
      }
      return;
    case json::Kind::String: {
      const std::string_view s = value->as_string();
      // A string is kept verbatim unless its trimmed text reads as a number not above zero or as
      // NaN. "abc" and " 5 " stay as written; "-2" and "0" become null.
      const auto read = text::parse_decimal(text::trim_white_space(s));
      if (!read || *read > 0) {
        w.string(s);
      } else {
        w.null();
      }
      return;
    }
    case json::Kind::Array:
    case json::Kind::Object: w.string(value_to_text(*value)); return;
  }
}

void normalize_overlay_tree(json::Value feature, std::string_view prefix, std::string_view source,
                            json::CompactStream& w) {
  const geojson::FeatureParts parts = geojson::feature_parts(feature);
  const std::optional<json::Value>& properties = parts.properties;
  const std::optional<json::Value>& geometry = parts.geometry;
  auto property = [&](std::string_view key) -> std::optional<json::Value> {
    if (!properties) return std::nullopt;
    return properties->find(key);
  };

  std::string id(prefix);
  id += '/';
  const std::size_t id_start = id.size();
  if (const auto sid = property("source_id"); sid && !sid->is_null()) {
    append_value_text(*sid, id);
  }
  // Also reached when source_id is an empty string, since nothing was appended.
  if (id.size() == id_start) {
    std::string hashed;
    // With no geometry the hashed text is "{}", giving "<prefix>/unknown-282158603". An object
    // geometry hashes its coordinates; any other geometry hashes its whole compact text.
    if (!geometry) {
      hashed = "{}";
    } else if (const auto coords = geometry->is_object() ? geometry->find("coordinates")
                                                         : std::nullopt) {
      json::write_compact(*coords, hashed, geojson::kGeodataFloats);
    } else {
      json::write_compact(*geometry, hashed, geojson::kGeodataFloats);
    }
    id += "unknown-";
    text::append_u64(id, overlay_id_hash(hashed));
  }

  geojson::begin_feature(w, id, geometry);
  w.begin_object();
  w.key("natural");
  w.string("tree");
  w.key("leaf_type");
  w.null();
  w.key("leaf_cycle");
  w.null();
  w.key("height");
  write_overlay_dimension_text(property("height"), w);
  w.key("circumference");
  w.null();
  w.key("diameter_crown");
  write_overlay_dimension_text(property("diameter_crown"), w);
  w.key("species");
  // Species is copied as whatever JSON value it holds.
  if (const auto species = property("species")) {
    w.value(*species);
  } else {
    w.null();
  }
  w.key("source");
  w.string(source);
  w.end_object();
  w.end_object();
}

}  // namespace om::trees
