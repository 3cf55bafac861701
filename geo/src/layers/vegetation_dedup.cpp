/*
 * Joins per-tile vegetation results into one JSON object that holds each feature once.
 * dedup_vegetation_features walks every feature of every tile entry and asks vegetation_dedup_key
 * for a key. It writes the feature only the first time that key is seen, so earlier tiles win. The
 * key comes from an identifier the feature carries, else from the seat that vegetation_seat_point
 * finds, rounded by seat_key to six decimals. A feature with no key is dropped.
 */
#include "layers/vegetation_dedup.h"

#include <cmath>
#include <vector>

#include "flat_table/growth_safe_table.h"
#include "json/compact_writer.h"
#include "json/json_from_value.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "layers/vegetation_seat.h"
#include "text/number_text.h"

namespace om::layers {
namespace {

// The text of an identifier: a string as it is, booleans in the host's spelling, anything else
// its compact JSON.
std::string value_text(json::Value v) {
  if (v.is_string()) return std::string(v.as_string());
  if (v.kind() == json::Kind::True) return "True";
  if (v.kind() == json::Kind::False) return "False";
  return json::compact_text(v, text::FloatLayout::Canonical);
}

// Rounds half away from zero at the sixth decimal: 1.23456789 scales to 1234567.89, rounds to
// 1234568 and divides back to 1.234568. For |v| above about 1.8e302 the product overflows to
// infinity.
double round_micro(double v) { return std::round(v * 1000000.0) / 1000000.0; }

}  // namespace

std::string seat_key(double lon, double lat) {
  std::string out;
  text::append_double(out, round_micro(lon), text::FloatLayout::Positional);
  out += ',';
  text::append_double(out, round_micro(lat), text::FloatLayout::Positional);
  return out;
}

std::optional<std::string> vegetation_dedup_key(json::Value feature) {
  // Any non-null id wins, even false or 0.
  if (const std::optional<json::Value> id = feature.find("id"); id && !id->is_null()) {
    return value_text(*id);
  }
  if (const std::optional<json::Value> props = feature.find("properties");
      props && props->is_object()) {
    const std::optional<json::Value> osmid = props->find("osmid");
    // A falsy osmid falls back to @id. If @id is then missing or null, the feature is keyed by its
    // geometry instead.
    const std::optional<json::Value> chosen =
        (osmid && json::truthy(*osmid)) ? osmid : props->find("@id");
    if (chosen && !chosen->is_null()) return value_text(*chosen);
  }
  if (const std::optional<json::Value> geometry = feature.find("geometry")) {
    // The label is never shown: a refusal here only means no key.
    auto seat = vegetation_seat_point("<unkeyed>", *geometry);
    if (seat.ok() && seat.value()) {
      const LonLat p = *seat.value();
      if (std::isfinite(p.lon) && std::isfinite(p.lat)) {
        const double lon = round_micro(p.lon), lat = round_micro(p.lat);
        // A coordinate so large that scaling it overflows rounds to no key.
        if (std::isfinite(lon) && std::isfinite(lat)) return seat_key(p.lon, p.lat);
      }
    }
  }
  return std::nullopt;
}

Result<std::string, DedupError> dedup_vegetation_features(std::string_view tile_results_json) {
  auto doc = json::parse(tile_results_json);
  if (!doc.ok()) return fail(DedupError{doc.error().message()});
  const json::Value root = doc.value().root();
  if (!root.is_array()) {
    return fail(DedupError{json::root_type_error(root, tile_results_json, "a sequence").message()});
  }
  flat_table::Set<std::string> seen;
  std::string out = "{";
  bool first = true;
  for (const json::Value entry : root.elements()) {
    // Null entries and other non-objects are skipped, as are entries without a features array and
    // features that are not objects.
    if (!entry.is_object()) continue;
    const std::optional<json::Value> features = entry.find("features");
    if (!features || !features->is_array()) continue;
    for (const json::Value feature : features->elements()) {
      if (!feature.is_object()) continue;
      std::optional<std::string> key = vegetation_dedup_key(feature);
      if (!key || seen.contains(*key)) continue;
      if (!first) out += ',';
      first = false;
      json::append_json_string(out, *key);
      out += ':';
      json::write_compact(feature, out, text::FloatLayout::Canonical);
      // The key is recorded after the feature is written, so a later feature with the same key is
      // skipped.
      seen.insert(std::move(*key));
    }
  }
  out += '}';
  return out;
}

}  // namespace om::layers
