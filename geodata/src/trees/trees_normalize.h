#pragma once
// A collection of one source's trees in the one tree shape: "osm" (exactly) reads each feature
// as an OpenStreetMap tree, any other label as a city overlay's tree stamped with that label.
// Nothing is filtered: one tree out per element in, in order.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "geojson/geodata_input_error.h"
#include "json/json_document.h"

namespace om::trees {

// The label that selects the OpenStreetMap reader.
inline constexpr std::string_view kOsmSource = "osm";
// The identifier prefix of overlay trees when none (or an empty one) is given.
inline constexpr std::string_view kDefaultOverlayPrefix = "city";

// The normalised collection, appended to `out` as compact JSON. The label is judged before the
// document.
Status<geojson::GeodataInputError> normalize_trees(json::Value collection, std::string_view source,
                                                   std::optional<std::string_view> id_prefix,
                                                   std::string& out);

// The whole call on a document's text: the JSON reader's message (with its position), or the
// refusal, or the normalised collection.
Result<std::string, std::string> trees_normalize_text(std::string_view text,
                                                      std::string_view source,
                                                      std::optional<std::string_view> id_prefix);

}  // namespace om::trees
