#pragma once
// Building footprints of any provider normalised into one shape: the geometry as it came, and
// exactly four properties, height (positive, 9.0 when the provider gave none), min_height,
// num_floors and source_id. Footprints that are not polygons with a non-empty outline are dropped
// silently; a host finds them by comparing counts.
//
// A normalised footprint is a record that borrows its geometry and source id from the parsed
// input: the tiled building operations extrude the records straight from the parsed area, and
// `buildings_normalize` writes them out, so the coordinates are never copied into a second tree.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "geojson/geodata_input_error.h"
#include "json/json_document.h"

namespace om::buildings {

struct NormalizedBuilding {
  json::Value geometry;                    // the input's, borrowed; written unchanged
  double height = 9.0;                     // finite, above 0
  std::optional<double> min_height;        // finite when present
  std::optional<std::int64_t> num_floors;
  std::optional<json::Value> source_id;    // borrowed; null when absent
};

// A property read as a number: numbers as they are, true 1 and false 0, a text trimmed of Unicode
// White_Space and read as a decimal number; anything else, and a result that is not finite,
// nothing (null).
std::optional<double> number_or_numeric_text(std::optional<json::Value> value);

// A property read as a whole number: integers that fit 64 signed bits, floats below 9.2e18 in
// magnitude truncated toward zero, true 1 and false 0, a trimmed text of one optional sign and
// ASCII digits; anything else nothing (null).
std::optional<std::int64_t> integer_or_integer_text(std::optional<json::Value> value);

// One element of "features": its record, or nothing when it is dropped.
std::optional<NormalizedBuilding> normalize_building_feature(json::Value feature);

// The kept footprints of a parsed collection, in input order. The label is only checked for
// emptiness, before the document is looked at.
Result<std::vector<NormalizedBuilding>, geojson::GeodataInputError> normalize_buildings(
    json::Value document, std::string_view label);

// {"type":"FeatureCollection","features":[...]}, compact, canonical floats.
void write_normalized_buildings(std::span<const NormalizedBuilding> buildings, std::string& out);

// The whole call on a document's text: the JSON reader's message (with its position), the
// refusal, or the normalised collection.
Result<std::string, std::string> buildings_normalize_text(std::string_view text,
                                                          std::string_view label);

}  // namespace om::buildings
