/*
 * Reads a parsed building collection and reduces each feature to a record of its geometry and four
 * values, then can write those records back out as a compact collection. normalize_buildings walks
 * the features in order, and normalize_building_feature keeps only those whose geometry yields at
 * least one polygon with a non-empty outline. The property readers number_or_numeric_text and
 * integer_or_integer_text turn numbers, booleans and texts into one type or nothing.
 * buildings_normalize_text parses the text, normalises it, then writes it, so the records'
 * borrowed values must outlive only that one call.
 */
#include "buildings/buildings_normalize.h"

#include <cmath>
#include <limits>
#include <utility>

#include "geojson/feature_collection.h"
#include "geojson/geojson_geometry.h"
#include "json/compact_writer.h"
#include "text/decimal_text.h"
#include "text/white_space.h"

namespace om::buildings {
namespace {

using geojson::GeodataInputError;
using geojson::GeodataInputErrorKind;

// An absent or non-object container gives nothing rather than failing, so missing "properties"
// reads like missing keys.
std::optional<json::Value> member(std::optional<json::Value> object, std::string_view key) {
  if (!object || !object->is_object()) return std::nullopt;
  return object->find(key);
}

// Floats from 9.2e18 up in magnitude are near or past the signed 64-bit range: refused whole
// rather than converted with a cast whose result the language leaves undefined.
constexpr double kWholeFloatLimit = 9.2e18;

std::optional<std::int64_t> integer_text(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  // An empty text, or a lone sign, has no digits and gives nothing.
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number, so the most negative value fits.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Refuses before v * 10 - d could pass the 64-bit minimum. For "-9223372036854775808" the last
    // step has v = -922337203685477580 and d = 8, and (kMin + 8) / 10 is the same value, so the
    // step is taken and v becomes kMin exactly.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  // A positive text equal in magnitude to the minimum, such as "9223372036854775808", is one past
  // the maximum and is refused.
  if (v == kMin) return std::nullopt;
  return -v;
}

// Set: not null, false, zero, "", [] or {}.
bool is_set(json::Value v) {
  switch (v.kind()) {
    case json::Kind::Null:
    case json::Kind::False:
      return false;
    case json::Kind::True:
      return true;
    case json::Kind::U64:
    case json::Kind::I64:
    case json::Kind::F64:
      // Any zero, including 0.0, counts as unset.
      return v.to_f64() != 0;
    case json::Kind::String:
      return !v.as_string().empty();
    case json::Kind::Array:
    case json::Kind::Object:
      return v.size() != 0;
  }
  return false;
}

std::optional<json::Value> source_id_of(json::Value feature,
                                        std::optional<json::Value> properties) {
  for (std::string_view key : {"source_id", "id"}) {
    // A key that is present but unset, such as "" or 0, falls through to the next key rather than
    // winning.
    if (auto v = member(properties, key); v && is_set(*v)) return v;
  }
  // The feature's own "id" is the last resort and is returned without the is_set test.
  return feature.find("id");
}

bool has_outline(const std::vector<geojson::Polygon>& polygons) {
  for (const geojson::Polygon& p : polygons) {
    if (!p.exterior.empty()) return true;
  }
  return false;
}

}  // namespace

std::optional<double> number_or_numeric_text(std::optional<json::Value> value) {
  if (!value) return std::nullopt;
  std::optional<double> v;
  if (value->is_number()) {
    v = value->to_f64();
  } else if (value->is_bool()) {
    v = value->as_bool() ? 1.0 : 0.0;
  } else if (value->is_string()) {
    v = text::parse_decimal(text::trim_white_space(value->as_string()));
  }
  // Applies to every kind, so a text whose decimal value is not finite is refused too. Null,
  // arrays and objects never set v and also give nothing.
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> integer_or_integer_text(std::optional<json::Value> value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case json::Kind::True:
      return 1;
    case json::Kind::False:
      return 0;
    case json::Kind::I64:
      return value->as_i64();
    case json::Kind::U64:
      if (value->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value->as_u64());
      }
      return std::nullopt;  // 2^63 and above read as a float, which is past the limit
    case json::Kind::F64: {
      const double d = value->as_f64();
      // Written as a negated comparison so a NaN is refused as well.
      if (!(std::fabs(d) < kWholeFloatLimit)) return std::nullopt;
      // Truncation goes toward zero: 3.9 gives 3 and -3.9 gives -3.
      return static_cast<std::int64_t>(std::trunc(d));
    }
    case json::Kind::String:
      return integer_text(text::trim_white_space(value->as_string()));
    default:
      return std::nullopt;
  }
}

std::optional<NormalizedBuilding> normalize_building_feature(json::Value feature) {
  const geojson::FeatureParts parts = geojson::feature_parts(feature);
  const std::optional<json::Value>& geometry = parts.geometry;
  if (!geometry) return std::nullopt;
  const auto polygons = geojson::polygons_from_geojson(*geometry);
  // A geometry with no polygons, or only polygons with empty outlines, drops the feature.
  if (!polygons || !has_outline(*polygons)) return std::nullopt;

  const std::optional<json::Value>& properties = parts.properties;
  NormalizedBuilding b;
  b.geometry = *geometry;
  // A height of zero, a negative one or an unreadable one leaves the default 9.0. min_height is
  // not checked for sign.
  if (const auto h = number_or_numeric_text(member(properties, "height")); h && *h > 0) {
    b.height = *h;
  }
  b.min_height = number_or_numeric_text(member(properties, "min_height"));
  b.num_floors = integer_or_integer_text(member(properties, "num_floors"));
  b.source_id = source_id_of(feature, properties);
  return b;
}

Result<std::vector<NormalizedBuilding>, GeodataInputError> normalize_buildings(
    json::Value document, std::string_view label) {
  // Refused before the document is examined, so an empty label wins over a malformed document.
  if (label.empty()) {
    return fail(GeodataInputError::unsupported_building_source(std::string(label)));
  }
  auto features = geojson::collection_features(
      document, GeodataInputError(GeodataInputErrorKind::BuildingsNotFeatureCollection));
  if (!features.ok()) return fail(std::move(features).error());
  std::vector<NormalizedBuilding> out;
  const auto& list = features.value();
  // A collection that yields no list gives an empty result, not an error.
  if (!list) return out;
  out.reserve(list->size());
  for (json::Value f : list->elements()) {
    if (auto b = normalize_building_feature(f)) out.push_back(std::move(*b));
  }
  return out;
}

void write_normalized_buildings(std::span<const NormalizedBuilding> buildings, std::string& out) {
  json::CompactStream w(out, geojson::kGeodataFloats);
  geojson::begin_feature_collection(w);
  for (const NormalizedBuilding& b : buildings) {
    // No feature id is written; the source id travels only in the properties.
    geojson::begin_feature(w, std::nullopt, b.geometry);
    w.begin_object();
    w.key("height");
    w.f64(b.height);
    w.key("min_height");
    if (b.min_height) {
      w.f64(*b.min_height);
    } else {
      w.null();
    }
    w.key("num_floors");
    if (b.num_floors) {
      w.i64(*b.num_floors);
    } else {
      w.null();
    }
    w.key("source_id");
    if (b.source_id) {
      w.value(*b.source_id);
    } else {
      w.null();
    }
    w.end_object();
    // The first call closes the properties object and the second closes the feature.
    w.end_object();
  }
  geojson::end_feature_collection(w);
}

Result<std::string, std::string> buildings_normalize_text(std::string_view text,
                                                          std::string_view label) {
  // The output's size is known once the buildings are read.
  return geojson::run_on_text(
      text, 0, [&](json::Value root, std::string& out) -> Status<GeodataInputError> {
        auto buildings = normalize_buildings(root, label);
        if (!buildings.ok()) return fail(std::move(buildings).error());
        // The input size plus 64 bytes a building is a guess made once the count is known, which
        // is why the initial reservation is 0.
        out.reserve(text.size() + 64 * buildings.value().size());
        write_normalized_buildings(buildings.value(), out);
        return Ok{};
      });
}

}  // namespace om::buildings
