/*
 * Builds refusal texts for conversions from a value that has already been read. describe_value
 * words a value the way the text reader does. The value_* helpers wrap that description and return
 * false, so callers can return their result directly.
 */
#include "json/json_from_value.h"

#include "core/message.h"

namespace om::json {

std::string describe_value(Value v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::False: return "boolean `false`";
    case Kind::True: return "boolean `true`";
    case Kind::U64:
    case Kind::I64:
    case Kind::F64: return describe_number(detail::number_of(v));
    case Kind::String: {
      std::string out = "string ";
      append_quoted(out, v.as_string());
      return out;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

bool value_invalid_type(Value v, std::string_view expected, std::string& error) {
  error = invalid_type_text(describe_value(v), expected);
  return false;
}

bool value_invalid_value(Value v, std::string_view expected, std::string& error) {
  error = invalid_value_text(describe_value(v), expected);
  return false;
}

bool value_invalid_length(std::uint64_t n, std::string_view expected, std::string& error) {
  error = invalid_length_text(n, expected);
  return false;
}

JsonError root_type_error(Value root, std::string_view text, std::string_view expected) {
  // The refusal is placed after the root's source text: a root "[1,2]" at offset 3 ends at 8.
  const std::size_t end = root.source_offset() + root.raw().size();
  return JsonError::record_at("invalid type: " + describe_value(root) + ", expected " + std::string(expected),
                              text, end);
}

}  // namespace om::json
