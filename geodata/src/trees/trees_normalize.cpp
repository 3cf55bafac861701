/*
 * Normalises a whole tree collection. It checks the source label and the collection, then writes a
 * FeatureCollection with one tree per input element, routed by the label to the OpenStreetMap
 * writer or the overlay writer.
 */
#include "trees/trees_normalize.h"

#include <utility>

#include "geojson/feature_collection.h"
#include "geojson/geojson_geometry.h"
#include "json/compact_writer.h"
#include "trees/osm_tree.h"
#include "trees/overlay_tree.h"

namespace om::trees {

Status<geojson::GeodataInputError> normalize_trees(json::Value collection, std::string_view source,
                                                   std::optional<std::string_view> id_prefix,
                                                   std::string& out) {
  using geojson::GeodataInputError;
  using geojson::GeodataInputErrorKind;
  // The label is refused before the collection is examined, so an empty label is reported even
  // when the document is also malformed.
  if (source.empty()) return fail(GeodataInputError(GeodataInputErrorKind::EmptyTreeSource));
  auto features = geojson::collection_features(
      collection, GeodataInputError(GeodataInputErrorKind::TreesNotFeatureCollection));
  if (!features.ok()) return fail(std::move(features).error());

  const bool osm = source == kOsmSource;
  // An empty prefix counts as none and becomes "city".
  const std::string_view prefix =
      id_prefix && !id_prefix->empty() ? *id_prefix : kDefaultOverlayPrefix;
  // The stream appends to out, so any text already in it stays in front of the collection.
  json::CompactStream w(out, geojson::kGeodataFloats);
  geojson::begin_feature_collection(w);
  // With no feature list, an empty collection is still written.
  if (const auto& list = features.value()) {
    for (json::Value f : list->elements()) {
      if (osm) {
        normalize_osm_tree(f, w);
      } else {
        normalize_overlay_tree(f, prefix, source, w);
      }
    }
  }
  geojson::end_feature_collection(w);
  return Ok{};
}

Result<std::string, std::string> trees_normalize_text(std::string_view text,
                                                      std::string_view source,
                                                      std::optional<std::string_view> id_prefix) {
  // An OpenStreetMap tree leaves with a dozen properties of its own, so the output often outgrows
  // its input; pages reserved and never written cost nothing, a copy on growth does.
  return geojson::run_on_text(text, 2 * text.size() + 4096,
                              [&](json::Value root, std::string& out) {
                                return normalize_trees(root, source, id_prefix, out);
                              });
}

}  // namespace om::trees
