/*
 * Reshapes a parsed road collection into compact JSON features. Each element's id becomes "way/"
 * plus the text of its "@id" property, and its geometry is handed to begin_feature as found. Its
 * properties are cut to the four kept keys, each written as found or as null. The only refusal, a
 * non-collection, is returned before anything is written to `out`; roads_normalize_text parses the
 * text first and passes the root here.
 */
#include "roads/roads_normalize.h"

#include <array>
#include <optional>
#include <utility>

#include "geojson/feature_collection.h"
#include "geojson/geojson_geometry.h"

namespace om::roads {
namespace {

// Written in this order for every feature, so each output feature carries all four keys even when
// its input has none of them.
constexpr std::array<std::string_view, 4> kKeptProperties = {"surface", "highway", "name",
                                                               "lanes"};

// What follows "way/": "0" without an @id, "None" for null, a string unquoted, else its JSON.
void append_id_text(std::optional<json::Value> properties, std::string& out) {
  std::optional<json::Value> id;
  if (properties) id = properties->find("@id");
  if (!id) {
    out += '0';
  } else if (id->is_null()) {
    out += "None";
  } else if (id->is_string()) {
    out += id->as_string();
  } else {
    // Any other value keeps its compact JSON text, so a numeric @id and a string holding the same
    // digits give the same "way/…" id.
    json::write_compact(*id, out, geojson::kGeodataFloats);
  }
}

}  // namespace

Status<geojson::GeodataInputError> roads_normalize(json::Value collection, std::string& out) {
  auto features = geojson::collection_features(
      collection, geojson::GeodataInputError(geojson::GeodataInputErrorKind::RoadInputNotCollection));
  if (!features.ok()) return fail(std::move(features).error());

  json::CompactStream w(out, geojson::kGeodataFloats);
  geojson::begin_feature_collection(w);
  // With no features list the output is still an empty, well-formed collection.
  if (const auto& list = features.value()) {
    // Reused across features so its buffer is allocated once; it is reset to "way/" at the start
    // of each feature.
    std::string id;
    for (json::Value f : list->elements()) {
      const geojson::FeatureParts parts = geojson::feature_parts(f);
      id = "way/";
      append_id_text(parts.properties, id);
      geojson::begin_feature(w, id, parts.geometry);
      w.begin_object();
      for (std::string_view key : kKeptProperties) {
        w.key(key);
        std::optional<json::Value> v;
        if (parts.properties) v = parts.properties->find(key);
        if (v) {
          w.value(*v);
        } else {
          w.null();
        }
      }
      w.end_object();
      // Closes the feature object opened by begin_feature; the properties object was closed just
      // above.
      w.end_object();
    }
  }
  geojson::end_feature_collection(w);
  return Ok{};
}

Result<std::string, std::string> roads_normalize_text(std::string_view text) {
  return geojson::run_on_text(text, text.size(), [](json::Value root, std::string& out) {
    return roads_normalize(root, out);
  });
}

}  // namespace om::roads
