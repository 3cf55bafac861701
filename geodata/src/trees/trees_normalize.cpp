#include "trees/trees_normalize.h"

#include "geojson/geojson_geometry.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "trees/osm_tree.h"
#include "trees/overlay_tree.h"

namespace om::trees {

Status<geojson::GeodataInputError> normalize_trees(json::Value collection, std::string_view source,
                                                   std::optional<std::string_view> id_prefix,
                                                   std::string& out) {
  using geojson::GeodataInputError;
  using geojson::GeodataInputErrorKind;
  if (source.empty()) return fail(GeodataInputError(GeodataInputErrorKind::EmptyTreeSource));
  const GeodataInputError refusal(GeodataInputErrorKind::TreesNotFeatureCollection);
  if (!collection.is_object()) return fail(refusal);
  const auto features = collection.find("features");
  if (features && !features->is_null() && !features->is_array()) return fail(refusal);

  const bool osm = source == kOsmSource;
  const std::string_view prefix =
      id_prefix && !id_prefix->empty() ? *id_prefix : kDefaultOverlayPrefix;
  json::CompactStream w(out, geojson::kGeodataFloats);
  w.begin_object();
  w.key("type");
  w.string("FeatureCollection");
  w.key("features");
  w.begin_array();
  if (features && features->is_array()) {
    for (json::Value f : features->elements()) {
      if (osm) {
        normalize_osm_tree(f, w);
      } else {
        normalize_overlay_tree(f, prefix, source, w);
      }
    }
  }
  w.end_array();
  w.end_object();
  return Ok{};
}

Result<std::string, std::string> trees_normalize_text(std::string_view text,
                                                      std::string_view source,
                                                      std::optional<std::string_view> id_prefix) {
  auto doc = json::parse(text);
  if (!doc.ok()) return fail(doc.error().message());
  std::string out;
  // An OpenStreetMap tree leaves with a dozen properties of its own, so the output often outgrows
  // its input; pages reserved and never written cost nothing, a copy on growth does.
  out.reserve(2 * text.size() + 4096);
  auto done = normalize_trees(doc.value().root(), source, id_prefix, out);
  if (!done.ok()) return fail(tree_source_error_message(done.error()));
  return out;
}

}  // namespace om::trees
