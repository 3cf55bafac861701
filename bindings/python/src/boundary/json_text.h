#pragma once
// Reading a JSON text argument: one value, nothing but whitespace after it. A text that is not
// JSON is refused with ValueError "{name} is not valid JSON: {reader's message}". The document
// borrows the argument's text, which the call keeps alive.

#include <string_view>

#include "boundary/convert.h"
#include "json/json_reader.h"

namespace om::py {

json::Document parse_json_text_arg(std::string_view name, std::string_view text);

}  // namespace om::py
