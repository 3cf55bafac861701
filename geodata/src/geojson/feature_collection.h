#pragma once
// The parts every GeoJSON operation of this layer shares around its own rule: reading a
// FeatureCollection's "features" and a feature's properties and geometry, writing the collection
// and a feature's head, and the text entry (read the document, run, a refusal as its message).
// Each operation keeps its own refusal and its own properties.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "json/compact_writer.h"
#include "json/json_document.h"
#include "json/json_reader.h"

namespace om::geojson {

// The "features" array of a collection: none for an absent or null member; `refusal` when the
// collection is no object or the member is neither null nor an array.
template <class E>
Result<std::optional<json::Value>, E> collection_features(json::Value collection, E refusal) {
  if (!collection.is_object()) return fail(std::move(refusal));
  const auto features = collection.find("features");
  if (!features || features->is_null()) return std::optional<json::Value>{};
  if (!features->is_array()) return fail(std::move(refusal));
  return std::optional<json::Value>{*features};
}

// A feature's properties (none unless an object) and geometry (none when absent or null); a
// feature that is no object has neither.
struct FeatureParts {
  std::optional<json::Value> properties;
  std::optional<json::Value> geometry;
};
FeatureParts feature_parts(json::Value feature);

// {"type":"FeatureCollection","features":[ ... ]}: the features go between the two calls.
void begin_feature_collection(json::CompactStream& w);
void end_feature_collection(json::CompactStream& w);

// {"type":"Feature", "id" when given, "geometry" (an absent one written {}), then the key
// "properties": the caller writes the properties value and closes the feature with end_object.
void begin_feature(json::CompactStream& w, std::optional<std::string_view> id,
                   std::optional<json::Value> geometry);

// The text entry of an operation: the document read from `text` (the reader's message, with its
// position, on a fault), `run(root, out)` appending to a string reserved `reserve` bytes, and the
// operation's refusal as its message.
template <class Run>
Result<std::string, std::string> run_on_text(std::string_view text, std::size_t reserve,
                                             Run&& run) {
  auto doc = json::parse(text);
  if (!doc.ok()) return fail(doc.error().message());
  std::string out;
  out.reserve(reserve);
  auto done = std::forward<Run>(run)(doc.value().root(), out);
  if (!done.ok()) return fail(done.error().message());
  return out;
}

}  // namespace om::geojson
