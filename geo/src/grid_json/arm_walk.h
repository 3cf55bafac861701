#pragma once
// Reads the value arm of a JSON grid (an array of rows, or of cells) straight from the text,
// without building a document: each cell reaches a visitor once, as the reader meets it, so
// memory stays near the text plus what the visitor keeps. The syntax and the error texts and
// positions are those of `json::parse`; a nested value inside a cell is only checked, under the
// same depth budget, and handed over as its source span.
//
// The visitor receives, in document order:
//   void row(std::uint64_t index, bool is_array);        // rows mode: each element of the arm
//   void end_row(std::uint64_t index, std::uint64_t cells);
//   void cell_null(); void cell_bool(bool value);
//   void cell_number(double value);   // the nearest double, as the document reader reads it
//   void cell_string(std::string_view decoded);
//   void cell_nested(bool is_array, std::string_view source);
// A row that is not an array is checked like a nested cell and reported by row() only.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_grammar.h"
#include "json/json_scanner.h"

namespace om::grid_json {

using json::JsonErrorCode;
using json::detail::Number;
using json::detail::ScannedString;
using json::detail::Scanner;

// The most cells an arm can hold when `text_left` bytes remain from its '[' (every cell but the
// last takes at least two bytes), bounded so that a reservation stays a modest address range:
// outputs are reserved once at this size and their untouched pages never cost memory.
inline std::size_t cell_reservation(std::size_t text_left) {
  return std::min<std::size_t>(text_left / 2 + 1, std::size_t{1} << 26);
}

// A number cell as the nearest double (integers beyond 2^53 round).
inline double number_value(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64: return static_cast<double>(n.u);
    case Number::Kind::I64: return static_cast<double>(n.i);
    default: return n.f;
  }
}

// A strict read that keeps nothing: depth, string text and number range as the document reader.
struct CheckSink {
  static constexpr bool kStrict = true;
  void scalar_null(std::size_t) {}
  void scalar_bool(bool, std::size_t) {}
  void scalar_number(const Number&, std::size_t) {}
  void scalar_string(const ScannedString&, std::size_t) {}
  void begin_array(std::size_t) {}
  void end_array() {}
  void begin_object(std::size_t) {}
  void key(const ScannedString&) {}
  void end_object() {}
};

// Checks one value at the scanner (the first byte not yet consumed).
inline bool check_value(Scanner& s, std::string& scratch) {
  CheckSink sink;
  return json::detail::read_one_value(s, sink, scratch);
}

enum class ArmLayout : std::uint8_t {
  Rows,  // every element is a row
  Auto,  // rows when the first element is an array, else the elements are the cells
};

namespace detail {

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The common grid cell, a decimal of at most 15 digits without exponent ("-12.75", "0", "3"),
// read at once: its value is exact over a power of ten, so one division rounds it as the
// document reader does. Anything else is left, unread, to the reader's own number scan.
inline bool short_decimal(Scanner& s, double& out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const unsigned char* p = s.cur;
  const unsigned char* const end = s.end;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) return false;
  std::uint64_t m = 0;
  int digits = 0;
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return false;
  } else if (is_digit(*p)) {
    while (p < end && is_digit(*p)) {
      if (++digits > 15) return false;
      m = m * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
  } else {
    return false;
  }
  int fraction = 0;
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) {
      if (++digits > 15) return false;
      ++fraction;
      m = m * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) return false;
  const double v = static_cast<double>(m) / kPow10[fraction];
  out = negative ? -v : v;
  s.cur = p;
  return true;
}

// One cell whose first byte `c` has been peeked.
template <class V>
bool read_cell(Scanner& s, int c, std::string& scratch, V& v) {
  switch (c) {
    case '"': {
      ++s.cur;
      ScannedString str{};
      if (!s.scan_string(str, scratch, true)) return false;
      v.cell_string(str.bytes);
      return true;
    }
    case 'n':
      ++s.cur;
      if (!s.scan_ident("ull")) return false;
      v.cell_null();
      return true;
    case 't':
      ++s.cur;
      if (!s.scan_ident("rue")) return false;
      v.cell_bool(true);
      return true;
    case 'f':
      ++s.cur;
      if (!s.scan_ident("alse")) return false;
      v.cell_bool(false);
      return true;
    case '[':
    case '{': {
      const std::size_t start = s.offset();
      if (!check_value(s, scratch)) return false;
      v.cell_nested(c == '[', s.text().substr(start, s.offset() - start));
      return true;
    }
    case -1:
      return s.fail_peek(JsonErrorCode::EofWhileParsingValue);
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        double value;
        if (short_decimal(s, value)) {
          v.cell_number(value);
          return true;
        }
        Number n{};
        if (!s.scan_number(n, true)) return false;
        v.cell_number(number_value(n));
        return true;
      }
      return s.fail_peek(JsonErrorCode::ExpectedValue);
  }
}

// After an element: ',' then the next element's first byte in `c`, or ']' (consumed; c = ']').
inline bool next_element(Scanner& s, int& c) {
  c = s.peek_nonws();
  if (c == ',') {
    ++s.cur;
    c = s.peek_nonws();
    if (c == ']') return s.fail_peek(JsonErrorCode::TrailingComma);
    if (c < 0) return s.fail_peek(JsonErrorCode::EofWhileParsingValue);
    return true;
  }
  if (c == ']') {
    ++s.cur;
    return true;
  }
  if (c < 0) return s.fail_peek(JsonErrorCode::EofWhileParsingList);
  return s.fail_peek(JsonErrorCode::ExpectedListCommaOrEnd);
}

// At an array's '[' (peeked): opens it under the depth budget; `c` is the first element's byte,
// or ']' (consumed) for an empty array.
inline bool open_array(Scanner& s, int& c) {
  if (--s.remaining_depth == 0) return s.fail_peek(JsonErrorCode::RecursionLimitExceeded);
  ++s.cur;
  c = s.peek_nonws();
  if (c == ']') {
    ++s.cur;
    return true;
  }
  if (c < 0) return s.fail_peek(JsonErrorCode::EofWhileParsingList);
  return true;
}

// The cells of one array, the '[' peeked; `count` receives how many.
template <class V>
bool read_cells(Scanner& s, std::string& scratch, V& v, std::uint64_t& count) {
  int c;
  count = 0;
  if (!open_array(s, c)) return false;
  if (c == ']' ) {
    ++s.remaining_depth;
    return true;
  }
  for (;;) {
    if (!read_cell(s, c, scratch, v)) return false;
    ++count;
    if (!next_element(s, c)) return false;
    if (c == ']') break;
  }
  ++s.remaining_depth;
  return true;
}

}  // namespace detail

// Reads the arm at the scanner (its '[' peeked, not consumed). Returns whether the arm was read
// in rows mode through `rows`.
template <class V>
bool read_arm(Scanner& s, ArmLayout layout, std::string& scratch, V& v, bool& rows) {
  int c;
  rows = layout == ArmLayout::Rows;
  if (!detail::open_array(s, c)) return false;
  if (c == ']') {
    ++s.remaining_depth;
    return true;
  }
  if (layout == ArmLayout::Auto) rows = c == '[';
  std::uint64_t index = 0;
  for (;;) {
    if (!rows) {
      if (!detail::read_cell(s, c, scratch, v)) return false;
    } else if (c == '[') {
      v.row(index, true);
      std::uint64_t cells = 0;
      if (!detail::read_cells(s, scratch, v, cells)) return false;
      v.end_row(index, cells);
    } else {
      if (c < 0) return s.fail_peek(JsonErrorCode::EofWhileParsingValue);
      v.row(index, false);
      if (!check_value(s, scratch)) return false;
    }
    ++index;
    if (!detail::next_element(s, c)) return false;
    if (c == ']') break;
  }
  ++s.remaining_depth;
  return true;
}

// Reads the members of an object, its '{' peeked: for each member `on_member(key, c)` gets the
// decoded key and the first byte of the value (not consumed), and must read the value.
template <class OnMember>
bool read_members(Scanner& s, std::string& scratch, OnMember&& on_member) {
  if (--s.remaining_depth == 0) return s.fail_peek(JsonErrorCode::RecursionLimitExceeded);
  ++s.cur;
  int c = s.peek_nonws();
  if (c == '}') {
    ++s.cur;
    ++s.remaining_depth;
    return true;
  }
  std::string key;
  for (;;) {
    if (c < 0) return s.fail_peek(JsonErrorCode::EofWhileParsingObject);
    if (c != '"') return s.fail_peek(JsonErrorCode::KeyMustBeAString);
    ++s.cur;
    ScannedString k{};
    if (!s.scan_string(k, scratch, true)) return false;
    key.assign(k.bytes);
    c = s.peek_nonws();
    if (c != ':') {
      return s.fail_peek(c < 0 ? JsonErrorCode::EofWhileParsingObject : JsonErrorCode::ExpectedColon);
    }
    ++s.cur;
    c = s.peek_nonws();
    if (c < 0) return s.fail_peek(JsonErrorCode::EofWhileParsingValue);
    if (!on_member(std::string_view(key), c)) return false;
    c = s.peek_nonws();
    if (c == ',') {
      ++s.cur;
      c = s.peek_nonws();
      if (c == '}') return s.fail_peek(JsonErrorCode::TrailingComma);
      if (c < 0) return s.fail_peek(JsonErrorCode::EofWhileParsingValue);
      continue;
    }
    if (c == '}') {
      ++s.cur;
      ++s.remaining_depth;
      return true;
    }
    if (c < 0) return s.fail_peek(JsonErrorCode::EofWhileParsingObject);
    return s.fail_peek(JsonErrorCode::ExpectedObjectCommaOrEnd);
  }
}

// One whole document: `on_root(c)` reads the root value from its first byte (not consumed);
// only whitespace may follow it.
template <class OnRoot>
bool read_document(Scanner& s, OnRoot&& on_root) {
  const int c = s.peek_nonws();
  bool read = c < 0 ? s.fail_peek(JsonErrorCode::EofWhileParsingValue) : on_root(c);
  if (read && s.peek_nonws() >= 0) read = s.fail_peek(JsonErrorCode::TrailingCharacters);
  return read;
}

}  // namespace om::grid_json
