/*
 * Reads the sources.json registry and writes, as one compact JSON array, a candidate record for
 * each city whose box meets the requested area box. The document is parsed whole and its root must
 * be an object. A missing or null `cities` gives an empty array. Cities that fail conversion are
 * dropped by parse_sources_json before the box test.
 */
#include "catalog/overlay_registry.h"

#include "json/compact_writer.h"
#include "json/json_from_value.h"
#include "json/json_reader.h"

namespace om::catalog {
namespace {

// Candidate records keep a fraction part on whole numbers (16 is written 16.0).
constexpr text::FloatLayout kCandidateFloats = text::FloatLayout::Canonical;

// An absent optional is written as JSON null, so every candidate record carries all of its keys.
void optional_text(json::CompactStream& w, const std::optional<std::string>& v) {
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

}  // namespace

std::vector<City> parse_sources_json(json::Value cities) {
  std::vector<City> out;
  // One error buffer is shared across elements, and a failed element's error text is discarded.
  std::string error;
  for (json::Value element : cities.elements()) {
    City city;
    if (json::from_value(element, city, error)) out.push_back(std::move(city));
  }
  return out;
}

Result<std::string, std::string> overlay_bbox_candidates(std::string_view sources_json,
                                                         double west, double south, double east,
                                                         double north) {
  auto doc = json::parse(sources_json);
  if (!doc.ok()) return fail(doc.error().message());
  const json::Value root = doc.value().root();
  if (!root.is_object()) {
    return fail(OverlayError(OverlayErrorKind::RegistryMalformed, std::string(kTopLevelNotObject))
                    .message());
  }
  std::vector<City> cities;
  // A null `cities` counts as absent, and both give [].
  if (const auto list = root.find("cities"); list && !list->is_null()) {
    if (!list->is_array()) return fail(OverlayError(OverlayErrorKind::CitiesNotArray).message());
    cities = parse_sources_json(*list);
  }
  std::string out;
  json::CompactStream w(out, kCandidateFloats);
  w.begin_array();
  for (const City& c : cities) {
    const auto& b = c.bbox;
    // The overlap test is inclusive. For example, a city box ending at east 10 meets an area whose
    // west is 10. Any NaN makes a comparison false, so that city is skipped.
    if (!(b[0] <= east && b[2] >= west && b[1] <= north && b[3] >= south)) continue;
    w.begin_object();
    w.key("id");
    w.string(c.id);
    w.key("source_key");
    optional_text(w, c.source_key);
    w.key("bbox");
    w.begin_array();
    // The four values are written in the stored order: west, south, east, north.
    for (double v : b) w.f64(v);
    w.end_array();
    w.key("polygon_url");
    w.string(c.polygon_url);
    w.key("layers");
    w.begin_object();
    w.key("buildings");
    optional_text(w, c.layers.buildings);
    w.key("ground");
    optional_text(w, c.layers.ground);
    w.key("trees_overlay");
    optional_text(w, c.layers.trees_overlay);
    w.end_object();
    w.end_object();
  }
  w.end_array();
  // When no city matches, the result is the two-byte text [].
  return out;
}

}  // namespace om::catalog
