#pragma once
// A member read leniently: its value degrades to none instead of refusing the document.
//
//   struct Echo { json::Lenient<std::string> hash; json::Lenient<Params> params; };
//
// The member is optional (absent or null is none). Any other value is first read strictly as a
// generic value, so a syntax error, a bad escape, a number out of range or nesting past the depth
// limit inside it still refuses the whole document; the value is then converted to T
// (json_from_value.h) and a conversion that fails gives none, its text dropped. There is no
// partial result: one bad member of a record makes the whole record none. A repeated member of
// the enclosing record is still refused as a duplicate field.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "json/json_from_value.h"
#include "json/json_record.h"

namespace om::json {

template <class T>
struct Lenient {
  std::optional<T> value;
};

namespace detail {
template <class T>
struct IsOptional<Lenient<T>> : std::true_type {};

template <class T>
void convert_or_none(Value v, std::optional<T>& out) {
  T t{};
  std::string dropped;
  if (v.is_null() || !from_value(v, t, dropped)) {
    out.reset();
    return;
  }
  out = std::move(t);
}
}  // namespace detail

template <class T>
struct Reader<Lenient<T>> {
  static bool read(RecordReader& r, Lenient<T>& out) {
    if (r.peek() == 'n') {
      out.value.reset();
      return r.read_null();
    }
    OwnedValue v;
    if (!r.read_generic(v)) return false;
    detail::convert_or_none(v.value(), out.value);
    return true;
  }
};

template <class T>
struct FromValue<Lenient<T>> {
  static bool convert(Value v, Lenient<T>& out, std::string&) {
    detail::convert_or_none(v, out.value);
    return true;
  }
};

}  // namespace om::json
