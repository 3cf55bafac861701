#pragma once
// Compact JSON of typed values and declared records (json_record.h): no whitespace anywhere,
// record members in declaration order under their wire keys, strings with the shared escapes
// (string_escape.h), integers in decimal, doubles in the compact float layout (2.0, 0.25, 1e16,
// 1.5e-7, -0.0) unless the caller names another layout (a format whose floats carry the
// exponent's plus sign passes FloatLayout::Canonical). An optional value that holds none is null,
// except as a record member, which is then left out; a fixed-size array is a JSON array.
//
//   std::string out;
//   json::append_compact(out, params);   // {"mode":"all","grid-size":1.0,...}
//
// A value type of an area writes itself by specialising CompactWriter<T> with
// `static void write(std::string& out, const T& v, text::FloatLayout floats)`.
//
// Doubles must be finite: JSON has no text for the others (values read by the JSON reader
// always are).

#include <cassert>
#include <cmath>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/json_record.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::json {

template <class T>
struct CompactWriter;

template <class T>
void append_compact(std::string& out, const T& value,
                    text::FloatLayout floats = text::FloatLayout::Compact) {
  CompactWriter<T>::write(out, value, floats);
}

template <>
struct CompactWriter<std::string> {
  static void write(std::string& out, const std::string& v, text::FloatLayout) {
    append_json_string(out, v);
  }
};
template <>
struct CompactWriter<double> {
  static void write(std::string& out, double v, text::FloatLayout floats) {
    assert(std::isfinite(v));
    text::append_double(out, v, floats);
  }
};
template <class T>
  requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
struct CompactWriter<T> {
  static void write(std::string& out, T v, text::FloatLayout) { text::append_u64(out, v); }
};
template <>
struct CompactWriter<std::int64_t> {
  static void write(std::string& out, std::int64_t v, text::FloatLayout) {
    text::append_i64(out, v);
  }
};
template <>
struct CompactWriter<bool> {
  static void write(std::string& out, bool v, text::FloatLayout) { out += v ? "true" : "false"; }
};
template <class T>
struct CompactWriter<std::optional<T>> {
  static void write(std::string& out, const std::optional<T>& v, text::FloatLayout floats) {
    if (v) {
      append_compact(out, *v, floats);
    } else {
      out += "null";
    }
  }
};
template <class T>
struct CompactWriter<std::vector<T>> {
  static void write(std::string& out, const std::vector<T>& v, text::FloatLayout floats) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out += ',';
      append_compact(out, v[i], floats);
    }
    out += ']';
  }
};
template <class T, std::size_t N>
struct CompactWriter<std::array<T, N>> {
  static void write(std::string& out, const std::array<T, N>& v, text::FloatLayout floats) {
    out += '[';
    for (std::size_t i = 0; i < N; ++i) {
      if (i != 0) out += ',';
      append_compact(out, v[i], floats);
    }
    out += ']';
  }
};

template <IsRecord T>
struct CompactWriter<T> {
  template <class M>
  static void member(std::string& out, bool& first, std::string_view key, const M& v,
                     text::FloatLayout floats) {
    if constexpr (detail::IsOptional<M>::value) {
      if (!v) return;
    }
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    append_compact(out, v, floats);
  }
  static void write(std::string& out, const T& v, text::FloatLayout floats) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) { (member(out, first, f.key, v.*(f.member), floats), ...); },
        Record<T>::fields);
    out += '}';
  }
};

}  // namespace om::json
