#pragma once
// A parsed value's own source text, when it already is byte for byte what the compact writer
// writes for it: then copying the text is writing it. Proven on every byte, never assumed: each
// value starts where the text left off, every bracket, colon and comma sits right after what
// precedes it, every string is the source's own bytes (no escape, so nothing the writer would
// spell differently), every number's text is the one the writer spells, and no key repeats.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_document.h"
#include "text/number_text.h"

namespace om::dedup {

// The exact source text of object `value` when `json::write_compact(value, out, layout)` writes
// that very text; nothing when any byte would differ (white space, an escape, a repeated key,
// a number spelled otherwise, nesting deeper than a feature's) or `value` is no object.
// `scratch` is working room for number texts, reused across calls.
std::optional<std::string_view> compact_source(json::Value value, text::FloatLayout layout,
                                               std::string& scratch);

// The length of the number text that starts `text` (sign, digits, fraction, exponent) when it is
// exactly the writer's text of the finite `value` in `layout`, else 0.
std::size_t writer_number_text(std::string_view text, double value, text::FloatLayout layout,
                               std::string& scratch);

}  // namespace om::dedup
