#pragma once
// The string rule every canonical dialect shares: `"`, the text, `"`, with the quote, the
// backslash and the control characters escaped (\b \t \n \f \r, others \u00xx in lowercase hex);
// everything else, U+007F, `/` and all non-ASCII text included, copied as its UTF-8 bytes.

#include <string>
#include <string_view>

namespace om::json {

void append_json_string(std::string& out, std::string_view text);

// Writes the same text at p, which has room for json_string_bound(text.size()) bytes; returns
// the end of what it wrote. For writers that keep their own output block.
char* write_json_string(char* p, std::string_view text);
constexpr std::size_t json_string_bound(std::size_t size) { return 2 + 6 * size; }

// The bytes append_json_string would write.
std::size_t json_string_length(std::string_view text);

}  // namespace om::json
