/*
 * Typed-record reading steps over one scanner: each method checks the next byte, consumes a token
 * or bracket and returns false with the scanner's error set, so callers stop at the first false
 * and call take_error. Per-type readers call these in JSON's order: peek, enter, a next_element or
 * next_key/colon loop, then end_array or end_object and leave. The scanner's remaining depth is
 * shared across nested reads and generic members. Refusals go through fail_here or fail_peek so
 * positions match the untyped reader.
 */
#include "json/json_record.h"

#include "core/message.h"

namespace om::json {

using detail::Number;
using E = JsonErrorCode;

RecordReader::RecordReader(std::string_view text, std::uint32_t max_depth) : s_(text) {
  // enter decrements before testing for zero, so one extra level is needed: with 127 levels
  // allowed it starts at 128, and the 128th nested bracket is refused. UINT32_MAX is kept as it is
  // instead of having one added.
  s_.remaining_depth = max_depth == UINT32_MAX ? UINT32_MAX : max_depth + 1;
}

bool RecordReader::read_string(std::string& out) {
  // Steps past the opening quote, which scan_string expects to be consumed; assign then copies the
  // decoded bytes out of the scan.
  ++s_.cur;
  detail::ScannedString str{};
  if (!s_.scan_string(str, scratch_)) return false;
  out.assign(str.bytes);
  return true;
}

bool RecordReader::read_null() {
  ++s_.cur;
  // Only the bytes after the already-checked 'n' are compared.
  return s_.scan_ident("ull");
}

bool RecordReader::read_bool(bool& out) {
  // The first byte, known to be 't' or 'f', picks the rest to match, so "tx" fails in scan_ident.
  out = *s_.cur++ == 't';
  return s_.scan_ident(out ? "rue" : "alse");
}

bool RecordReader::enter() {
  // Checked before the bracket is consumed, so the refusal points at that bracket.
  if (--s_.remaining_depth == 0) return s_.fail_peek(E::RecursionLimitExceeded);
  ++s_.cur;
  return true;
}

bool RecordReader::next_element(bool& first, bool& more) {
  int c = s_.peek_nonws();
  if (c == ']') {
    more = false;
    return true;
  }
  if (c < 0) return s_.fail_peek(E::EofWhileParsingList);
  if (first) {
    first = false;
  } else {
    if (c != ',') return s_.fail_peek(E::ExpectedListCommaOrEnd);
    ++s_.cur;
    c = s_.peek_nonws();
    // A comma followed by ']', as in [1,], is refused as a trailing comma.
    if (c == ']') return s_.fail_peek(E::TrailingComma);
    if (c < 0) return s_.fail_peek(E::EofWhileParsingValue);
  }
  more = true;
  return true;
}

bool RecordReader::end_array() {
  int c = s_.peek_nonws();
  if (c == ']') {
    ++s_.cur;
    return true;
  }
  // A comma here means more elements than the reader took: [1,2] read into a one-element array is
  // refused as trailing characters at the 2, while [1,] is a trailing comma.
  if (c == ',') {
    ++s_.cur;
    c = s_.peek_nonws();
    return s_.fail_peek(c == ']' ? E::TrailingComma : E::TrailingCharacters);
  }
  if (c < 0) return s_.fail_peek(E::EofWhileParsingList);
  return s_.fail_peek(E::TrailingCharacters);
}

bool RecordReader::next_key(bool& first, bool& more, std::string& key) {
  int c = s_.peek_nonws();
  if (c == '}') {
    more = false;
    return true;
  }
  if (c < 0) return s_.fail_peek(E::EofWhileParsingObject);
  if (first) {
    first = false;
  } else {
    if (c != ',') return s_.fail_peek(E::ExpectedObjectCommaOrEnd);
    ++s_.cur;
    c = s_.peek_nonws();
  }
  if (c == '"') {
    more = true;
    return read_string(key);
  }
  // Reached only after a comma, since a first '}' returns at the top: {"a":1,} is a trailing
  // comma.
  if (c == '}') return s_.fail_peek(E::TrailingComma);
  if (c < 0) return s_.fail_peek(E::EofWhileParsingValue);
  return s_.fail_peek(E::KeyMustBeAString);
}

bool RecordReader::colon() {
  const int c = s_.peek_nonws();
  if (c == ':') {
    ++s_.cur;
    return true;
  }
  if (c < 0) return s_.fail_peek(E::EofWhileParsingObject);
  return s_.fail_peek(E::ExpectedColon);
}

bool RecordReader::end_object() {
  int c = s_.peek_nonws();
  if (c == '}') {
    ++s_.cur;
    return true;
  }
  if (c == ',') {
    ++s_.cur;
    c = s_.peek_nonws();
    return s_.fail_peek(c == '}' ? E::TrailingComma : E::TrailingCharacters);
  }
  if (c < 0) return s_.fail_peek(E::EofWhileParsingObject);
  return s_.fail_peek(E::TrailingCharacters);
}

bool RecordReader::read_generic(OwnedValue& out) {
  out.doc = std::make_unique<Document>();
  // Each generic member gets its own document over the same text, read under the scanner's
  // remaining depth.
  return detail::read_value_into(s_, *out.doc, 0);
}

bool RecordReader::invalid_type(std::string_view expected) {
  std::string found;
  // Scalars are read so their value can be quoted, e.g. 5 where a string is due gives "invalid
  // type: integer `5`, expected a string"; a malformed scalar fails with its own syntax error
  // first.
  const int c = s_.peek_nonws();
  switch (c) {
    case 'n':
      if (!read_null()) return false;
      found = "null";
      break;
    case 't':
    case 'f': {
      bool b = false;
      if (!read_bool(b)) return false;
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      std::string text;
      if (!read_string(text)) return false;
      found = "string ";
      append_quoted(found, text);
      break;
    }
    // A container is described without being read; the position stays at its bracket.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (!detail::is_number_start(c)) return s_.fail_peek(E::ExpectedValue);
      Number n{};
      if (!read_number(n)) return false;
      found = describe_number(n);
      break;
    }
  }
  return fail_here(invalid_type_text(found, expected));
}

bool RecordReader::invalid_value(const Number& n, std::string_view expected) {
  return fail_here(invalid_value_text(describe_number(n), expected));
}

bool RecordReader::invalid_length(std::uint64_t n, std::string_view expected) {
  return fail_here(invalid_length_text(n, expected));
}

bool RecordReader::field_refused(std::string text) {
  // Only consumes whitespace, so the refusal sits after the key's whitespace.
  s_.peek_nonws();
  return fail_here(std::move(text));
}

bool RecordReader::finish() {
  if (s_.peek_nonws() >= 0) return s_.fail_peek(E::TrailingCharacters);
  return true;
}

}  // namespace om::json
