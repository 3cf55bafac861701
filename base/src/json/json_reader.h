#pragma once
// The module's one JSON reader: standard JSON (RFC 8259), strict UTF-8, iterative, with the exact
// error texts and stop positions users see inside callers' messages.
//
//   Result<Document, JsonError> doc = json::parse(text);            // depth limit 127
//   Result<Document, JsonError> deep = json::parse(text, {.max_depth = 1000});
//
// The document borrows `text`: keep it alive as long as the document and its values.

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_limits.h"

namespace om::json {

struct ParseOptions {
  // Arrays and objects may nest this many levels (the outermost value is level 1).
  std::uint32_t max_depth = kDefaultMaxDepth;
  // A long array of objects in a large document may be read on the worker pool (the document is
  // the same either way); a caller that keeps the workers for larger work turns it off.
  bool side_by_side = true;
};

// One JSON value, with nothing but whitespace after it.
Result<Document, JsonError> parse(std::string_view text, ParseOptions options = {});

// One named JSON text argument: a text that is not JSON is refused as "{name} is not valid JSON:
// {the reader's message}".
Result<Document, std::string> parse_named(std::string_view name, std::string_view text);

namespace detail {
class Scanner;
// Reads one value at the scanner's position into `doc` (whose source is the scanner's text),
// under the scanner's remaining depth. Used by the typed-record reader for generic members.
bool read_value_into(Scanner& s, Document& doc, std::size_t reserve_nodes = 0);
}  // namespace detail

}  // namespace om::json
