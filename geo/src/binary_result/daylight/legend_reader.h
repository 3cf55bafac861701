#pragma once
// A legend number as a typed-record member: one JSON number whose kind is kept (a non-negative
// or negative integer, or a finite float), so it is written back the way it came.

#include <cmath>
#include <string>

#include "binary_result/daylight/daylight_refusal.h"
#include "binary_result/daylight/view.h"
#include "json/compact_record_writer.h"
#include "json/json_record.h"

namespace om::json {

template <>
struct Reader<result::JsonNumber> {
  static bool read(RecordReader& r, result::JsonNumber& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '-' && (c < '0' || c > '9')) {
      return r.invalid_type(result::daylight_reader_text(result::DaylightReaderText::ExpectNumber));
    }
    detail::Number n{};
    if (!r.read_number(n)) return false;
    using NumberKind = result::JsonNumber::Kind;
    switch (n.kind) {
      case detail::Number::Kind::U64: out = {NumberKind::U64, n.u, 0, 0}; break;
      case detail::Number::Kind::I64: out = {NumberKind::I64, 0, n.i, 0}; break;
      case detail::Number::Kind::F64:
        if (!std::isfinite(n.f)) {
          return r.fail_here(
              std::string(result::daylight_reader_text(result::DaylightReaderText::NotNumber)));
        }
        out = {NumberKind::F64, 0, 0, n.f};
        break;
    }
    return true;
  }
};

// Written in the kind it was read with; a float in daylight JSON's own float form.
template <>
struct CompactWriter<result::JsonNumber> {
  static void write(std::string& out, const result::JsonNumber& n, text::FloatLayout) {
    result::append_json_number(out, n);
  }
};

}  // namespace om::json
