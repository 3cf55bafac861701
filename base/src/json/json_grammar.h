#pragma once
// The value grammar as one iterative loop over an explicit stack, shared by the document
// builder and the well-formedness skip. The sink receives the values in document order:
//
//   static constexpr bool kStrict;  // depth limit, surrogate pairs, number conversion and range
//   static constexpr bool kText;    // optional, true when absent: strings must be valid UTF-8
//   void scalar_null(std::size_t at); void scalar_bool(bool, std::size_t at);
//   void scalar_number(const Number&, std::size_t at);
//   void scalar_string(const ScannedString&, std::size_t at);
//   void begin_array(std::size_t at); void end_array();
//   void begin_object(std::size_t at); void key(const ScannedString&); void end_object();
//
// A sink may declare `static constexpr bool kConvertNumbers = false;` to keep the strict depth
// and string rules while only checking the grammar of numbers (a value copied as its source text
// is never converted, so 1e400 there is no error). Without it numbers follow kStrict.
//
// A checking sink (one that declares `static constexpr bool kChecks = true;`) can refuse as it
// goes: `bool enter_value(Scanner&)` runs at the first byte of every value, before the value is
// read, and its `key` returns bool; on false the sink has stored the scanner's error.

#include <concepts>
#include <string>

#include "json/json_scanner.h"

namespace om::json::detail {

template <class Sink>
concept CheckingSink = requires { requires Sink::kChecks; };

// A sink that may read an array's elements from a comma on by other means: at an object
// element's first byte after a comma it returns whether it did, the scanner then at the next
// element.
template <class Sink>
concept SplittingSink = requires(Sink& sink, Scanner& s) {
  { sink.elements_side_by_side(s) } -> std::same_as<bool>;
};

template <class Sink>
constexpr bool converts_numbers() {
  if constexpr (requires { Sink::kConvertNumbers; }) {
    return Sink::kConvertNumbers;
  } else {
    return Sink::kStrict;
  }
}

template <class Sink>
constexpr bool reads_text() {
  if constexpr (requires { Sink::kText; }) {
    return Sink::kText;
  } else {
    return true;
  }
}

template <class Sink>
bool read_one_value(Scanner& s, Sink& sink, std::string& scratch) {
  using E = JsonErrorCode;
  // 'a' for an open array, 'o' for an open object; never recursion on the input.
  std::string open;
  int c;
  ScannedString str{};

value:
  c = s.peek_nonws();
dispatch:  // c is the value's first byte
  if constexpr (CheckingSink<Sink>) {
    if (c >= 0 && !sink.enter_value(s)) return false;
  }
  switch (c) {
    case -1:
      return s.fail_peek(E::EofWhileParsingValue);
    case '[':
      if constexpr (Sink::kStrict) {
        if (--s.remaining_depth == 0) return s.fail_peek(E::RecursionLimitExceeded);
      }
      sink.begin_array(s.offset());
      ++s.cur;
      open.push_back('a');
      c = s.peek_nonws();
      if (c == ']') {
        ++s.cur;
        goto close_array;
      }
      if (c < 0) return s.fail_peek(E::EofWhileParsingList);
      goto dispatch;
    case '{':
      if constexpr (Sink::kStrict) {
        if (--s.remaining_depth == 0) return s.fail_peek(E::RecursionLimitExceeded);
      }
      sink.begin_object(s.offset());
      ++s.cur;
      open.push_back('o');
      c = s.peek_nonws();
      if (c == '}') {
        ++s.cur;
        goto close_object;
      }
      if (c == '"') goto key;
      if (c < 0) return s.fail_peek(E::EofWhileParsingObject);
      return s.fail_peek(E::KeyMustBeAString);
    case '"': {
      const std::size_t at = s.offset();
      ++s.cur;
      if (!s.scan_string(str, scratch, Sink::kStrict, reads_text<Sink>())) return false;
      sink.scalar_string(str, at);
      goto after_value;
    }
    case 't': {
      const std::size_t at = s.offset();
      ++s.cur;
      if (!s.scan_ident("rue")) return false;
      sink.scalar_bool(true, at);
      goto after_value;
    }
    case 'f': {
      const std::size_t at = s.offset();
      ++s.cur;
      if (!s.scan_ident("alse")) return false;
      sink.scalar_bool(false, at);
      goto after_value;
    }
    case 'n': {
      const std::size_t at = s.offset();
      ++s.cur;
      if (!s.scan_ident("ull")) return false;
      sink.scalar_null(at);
      goto after_value;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      const std::size_t at = s.offset();
      Number n{};
      if (!s.scan_number(n, converts_numbers<Sink>())) return false;
      sink.scalar_number(n, at);
      goto after_value;
    }
    default:
      return s.fail_peek(E::ExpectedValue);
  }

key:
  ++s.cur;  // the opening quote
  if (!s.scan_string(str, scratch, Sink::kStrict, reads_text<Sink>())) return false;
  if constexpr (CheckingSink<Sink>) {
    if (!sink.key(str, s)) return false;
  } else {
    sink.key(str);
  }
  c = s.peek_nonws();
  if (c == ':') {
    ++s.cur;
    goto value;
  }
  if (c < 0) return s.fail_peek(E::EofWhileParsingObject);
  return s.fail_peek(E::ExpectedColon);

close_array:
  sink.end_array();
  open.pop_back();
  if constexpr (Sink::kStrict) ++s.remaining_depth;
  goto after_value;

close_object:
  sink.end_object();
  open.pop_back();
  if constexpr (Sink::kStrict) ++s.remaining_depth;
  goto after_value;

after_value:
  if (open.empty()) return true;
  c = s.peek_nonws();
  if (open.back() == 'a') {
    if (c == ',') {
      ++s.cur;
      c = s.peek_nonws();
      if (c == ']') return s.fail_peek(E::TrailingComma);
      if (c < 0) return s.fail_peek(E::EofWhileParsingValue);
      if constexpr (SplittingSink<Sink>) {
        if (c == '{' && sink.elements_side_by_side(s)) c = s.peek_nonws();
      }
      goto dispatch;
    }
    if (c == ']') {
      ++s.cur;
      goto close_array;
    }
    if (c < 0) return s.fail_peek(E::EofWhileParsingList);
    return s.fail_peek(E::ExpectedListCommaOrEnd);
  }
  if (c == ',') {
    ++s.cur;
    c = s.peek_nonws();
    if (c == '"') goto key;
    if (c == '}') return s.fail_peek(E::TrailingComma);
    if (c < 0) return s.fail_peek(E::EofWhileParsingValue);
    return s.fail_peek(E::KeyMustBeAString);
  }
  if (c == '}') {
    ++s.cur;
    goto close_object;
  }
  if (c < 0) return s.fail_peek(E::EofWhileParsingObject);
  return s.fail_peek(E::ExpectedObjectCommaOrEnd);
}

}  // namespace om::json::detail
