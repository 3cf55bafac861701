/*
 * Builds the refusal texts used when converting values that were already read. describe_value
 * words a value the way the text reader does, passing numbers to describe_number through a
 * detail::Number. Each of the three builders prefixes that description with its refusal kind,
 * stores the result in the error and returns false, so callers can return its result directly.
 */
#include "json/json_from_value.h"

#include "core/message.h"

namespace om::json {

std::string describe_value(Value v) {
  detail::Number n{};
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::False: return "boolean `false`";
    case Kind::True: return "boolean `true`";
    case Kind::U64:
      n.kind = detail::Number::Kind::U64;
      n.u = v.as_u64();
      return describe_number(n);
    case Kind::I64:
      n.kind = detail::Number::Kind::I64;
      n.i = v.as_i64();
      return describe_number(n);
    case Kind::F64:
      n.kind = detail::Number::Kind::F64;
      n.f = v.as_f64();
      return describe_number(n);
    case Kind::String: {
      std::string out = "string ";
      append_quoted(out, v.as_string());
      return out;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  // Fallback after the switch, which covers every listed kind.
  return {};
}

bool value_invalid_type(Value v, std::string_view expected, std::string& error) {
  error = "invalid type: " + describe_value(v) + ", expected " + std::string(expected);
  return false;
}

bool value_invalid_value(Value v, std::string_view expected, std::string& error) {
  error = "invalid value: " + describe_value(v) + ", expected " + std::string(expected);
  return false;
}

bool value_invalid_length(std::uint64_t n, std::string_view expected, std::string& error) {
  // Example: "invalid length 2, expected an array of length 3".
  error = "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
  return false;
}

}  // namespace om::json
