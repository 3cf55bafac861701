#pragma once
// Road normalisation: every element of a road collection rewritten into the one road shape the
// ground composition reads, {"type":"Feature","id":"way/…","geometry":…,"properties":{surface,
// highway, name, lanes}}. A reshaping only: nothing is dropped, judged or looked up elsewhere (a
// surface inside another column is not found).

#include <string>
#include <string_view>

#include "core/result.h"
#include "geojson/geodata_input_error.h"
#include "json/json_document.h"

namespace om::roads {

// The normalised collection of a parsed road collection, appended to `out` as compact JSON.
Status<geojson::GeodataInputError> roads_normalize(json::Value collection, std::string& out);

// The whole call on a document's text: the JSON reader's message (with its position), or the
// refusal, or the normalised collection.
Result<std::string, std::string> roads_normalize_text(std::string_view text);

}  // namespace om::roads
