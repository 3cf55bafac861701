#pragma once
// A legend number read as a typed-record member: one JSON number whose kind is kept (a
// non-negative or negative integer, or a finite float), so it is written back the way it came.

#include <cmath>

#include "binary_result/daylight/view.h"
#include "json/json_record.h"

namespace om::json {

template <>
struct Reader<result::JsonNumber> {
  static bool read(RecordReader& r, result::JsonNumber& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type("a JSON number");
    detail::Number n{};
    if (!r.read_number(n)) return false;
    using NumberKind = result::JsonNumber::Kind;
    switch (n.kind) {
      case detail::Number::Kind::U64: out = {NumberKind::U64, n.u, 0, 0}; break;
      case detail::Number::Kind::I64: out = {NumberKind::I64, 0, n.i, 0}; break;
      case detail::Number::Kind::F64:
        if (!std::isfinite(n.f)) return r.fail_here("not a JSON number");
        out = {NumberKind::F64, 0, 0, n.f};
        break;
    }
    return true;
  }
};

}  // namespace om::json
