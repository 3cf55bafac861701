/*
 * Converts parsed JSON numbers to 64-bit integers by the kind the reader gave them, taking the
 * float literal -0 as 0. is_integer_literal instead tests a number's raw text.
 */
#include "weather/json_integer.h"

#include <limits>
#include <string_view>

namespace om::weather {
namespace {

bool is_negative_zero_literal(json::Value v) { return v.kind() == json::Kind::F64 && v.raw() == "-0"; }

}  // namespace

std::optional<std::int64_t> json_i64(json::Value v) {
  switch (v.kind()) {
    case json::Kind::U64:
      // A U64 above 2^63 - 1 does not fit and is refused. Any F64 other than -0, such as 1.0 or
      // 1e2, is refused too.
      if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(v.as_u64());
    case json::Kind::I64: return v.as_i64();
    default: break;
  }
  if (is_negative_zero_literal(v)) return 0;
  return std::nullopt;
}

std::optional<std::uint64_t> json_u64(json::Value v) {
  if (v.kind() == json::Kind::U64) return v.as_u64();
  if (is_negative_zero_literal(v)) return 0;
  return std::nullopt;
}

bool is_integer_literal(json::Value v) {
  if (!v.is_number()) return false;
  std::string_view raw = v.raw();
  if (!raw.empty() && raw[0] == '-') raw.remove_prefix(1);
  if (raw.empty()) return false;
  for (const char c : raw) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace om::weather
