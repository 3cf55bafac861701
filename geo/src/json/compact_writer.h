#pragma once
// Compact JSON of a parsed value as it was read: no whitespace, members in document order,
// integers as read, doubles in the layout asked for: the compact layout (2.0, 0.25, 1e16) where a
// message quotes a value, the canonical layout (2.0, 1e+16, 9.9e-6) for documents handed to the
// host. Non-finite doubles (only values built in memory can hold them) are written null.

#include <string>

#include "json/json_document.h"
#include "text/number_text.h"

namespace om::json {

void write_compact(Value value, std::string& out,
                   text::FloatLayout layout = text::FloatLayout::Compact);
std::string compact_text(Value value, text::FloatLayout layout = text::FloatLayout::Compact);

// One double as the compact writer spells it in `layout` (null when not finite), for writers that
// emit numbers that were never parsed.
void append_compact_double(std::string& out, double value, text::FloatLayout layout);

}  // namespace om::json
