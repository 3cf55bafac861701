#include "roads/roads_normalize.h"

#include <array>
#include <optional>

#include "geojson/geojson_geometry.h"
#include "json/json_reader.h"

namespace om::roads {
namespace {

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
    json::write_compact(*id, out, geojson::kGeodataFloats);
  }
}

}  // namespace

Status<geojson::GeodataInputError> roads_normalize(json::Value collection, std::string& out) {
  const geojson::GeodataInputError refusal(geojson::GeodataInputErrorKind::RoadInputNotCollection);
  if (!collection.is_object()) return fail(refusal);
  auto features = collection.find("features");
  if (features && !features->is_null() && !features->is_array()) return fail(refusal);

  json::CompactStream w(out, geojson::kGeodataFloats);
  w.begin_object();
  w.key("type");
  w.string("FeatureCollection");
  w.key("features");
  w.begin_array();
  if (features && features->is_array()) {
    std::string id;
    for (json::Value f : features->elements()) {
      std::optional<json::Value> properties;
      std::optional<json::Value> geometry;
      if (f.is_object()) {
        properties = f.find("properties");
        if (properties && !properties->is_object()) properties.reset();
        geometry = f.find("geometry");
        if (geometry && geometry->is_null()) geometry.reset();
      }
      id = "way/";
      append_id_text(properties, id);
      w.begin_object();
      w.key("type");
      w.string("Feature");
      w.key("id");
      w.string(id);
      w.key("geometry");
      if (geometry) {
        w.value(*geometry);
      } else {
        w.begin_object();
        w.end_object();
      }
      w.key("properties");
      w.begin_object();
      for (std::string_view key : kKeptProperties) {
        w.key(key);
        std::optional<json::Value> v;
        if (properties) v = properties->find(key);
        if (v) {
          w.value(*v);
        } else {
          w.null();
        }
      }
      w.end_object();
      w.end_object();
    }
  }
  w.end_array();
  w.end_object();
  return Ok{};
}

Result<std::string, std::string> roads_normalize_text(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc.ok()) return fail(doc.error().message());
  std::string out;
  out.reserve(text.size());
  auto done = roads_normalize(doc.value().root(), out);
  if (!done.ok()) return fail(done.error().message());
  return out;
}

}  // namespace om::roads
