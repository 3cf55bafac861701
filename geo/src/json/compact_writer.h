#pragma once
// Compact JSON of a parsed value as it was read: no whitespace, members in document order,
// doubles in the compact float layout (2.0, 0.25, 1e16). Used where a message quotes a value.

#include <string>

#include "json/json_document.h"

namespace om::json {

void write_compact(Value value, std::string& out);
std::string compact_text(Value value);

}  // namespace om::json
