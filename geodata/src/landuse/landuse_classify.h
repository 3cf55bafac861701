#pragma once
// Land-use features collapsed into a fixed vocabulary of 18 categories (by their `class`, else
// their `subtype`, else "other"), features without a geometry dropped, with a summary: counts in
// and kept, the count of each category and the first 20 classes that mapped to nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "geojson/geodata_input_error.h"
#include "json/json_document.h"

namespace om::landuse {

enum class LandUseClass : std::uint8_t {
  Agriculture,
  Cemetery,
  Commercial,
  Construction,
  Educational,
  Forest,
  Industrial,
  Infrastructure,
  Institutional,
  Military,
  MixedUse,
  Natural,
  Other,
  Park,
  Recreational,
  Religious,
  Residential,
  Water,
  Count,
};

// The category's name; the enum is in the names' byte order, so summaries follow it.
std::string_view landuse_class_name(LandUseClass c);

// The category of a `class` or `subtype` value, compared byte for byte; nothing for a value
// that is not one of the 49 entries (the category names themselves are mostly not entries).
std::optional<LandUseClass> landuse_class_of(std::string_view value);

// The classified collection and its summary, appended to `out` as compact JSON.
Status<geojson::GeodataInputError> classify_landuse(json::Value document, std::string& out);

// The whole call on a document's text: the JSON reader's message (with its position), or the
// refusal, or the result.
Result<std::string, std::string> landuse_classify_text(std::string_view text);

}  // namespace om::landuse
