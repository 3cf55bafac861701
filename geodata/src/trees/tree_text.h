#pragma once
// The texts and numbers the tree normalisers read and write: a value's host text (identifiers),
// a height text read as metres, and the one-decimal rounding of the estimates.

#include <optional>
#include <string>
#include <string_view>

#include "json/json_document.h"

namespace om::trees {

// The host's text of a value: None, True, False, integer digits, a float positional with ".0"
// when it has no point (1e20 is a 1, twenty zeros and ".0"), a string's own text, and compact
// JSON for an array or an object.
void append_value_text(json::Value value, std::string& out);
std::string value_to_text(json::Value value);

// Metres from a height text ("12 m", "12M", "12meter"; "12 meters" does not read): ASCII
// letters lowered (no other code point lowers into the grammar), "meter", "m" and spaces removed,
// trimmed, read as a decimal. Nothing for anything but a non-empty text that reads.
std::optional<double> parse_height_text(std::string_view text);
std::optional<double> parse_height_text(std::optional<json::Value> value);

// `value` rounded to one decimal from its exact binary value, a tie going to the even digit
// (12.25 gives 12.2); a non-finite value is returned as it is.
double round_to_tenth(double value);

}  // namespace om::trees
