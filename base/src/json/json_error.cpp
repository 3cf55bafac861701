/*
 * Gives each error code its fixed text and builds JsonError values whose line and column are
 * derived from the byte offset where reading stopped. A Record error keeps its own text in
 * detail_, and text() chooses between that text and the table. message() adds the position only
 * when line_ is nonzero.
 */
#include "json/json_error.h"

#include <cstring>

#include "core/error_table.h"
#include "text/number_text.h"

namespace om::json {
namespace {

using C = JsonErrorCode;

// Record carries its own text.
constexpr ErrorRow<C> kRows[] = {
    {C::EofWhileParsingList, "EOF while parsing a list"},
    {C::EofWhileParsingObject, "EOF while parsing an object"},
    {C::EofWhileParsingString, "EOF while parsing a string"},
    {C::EofWhileParsingValue, "EOF while parsing a value"},
    {C::ExpectedColon, "expected `:`"},
    {C::ExpectedListCommaOrEnd, "expected `,` or `]`"},
    {C::ExpectedObjectCommaOrEnd, "expected `,` or `}`"},
    {C::ExpectedIdent, "expected ident"},
    {C::ExpectedValue, "expected value"},
    {C::ExpectedDoubleQuote, "expected `\"`"},
    {C::InvalidEscape, "invalid escape"},
    {C::InvalidNumber, "invalid number"},
    {C::NumberOutOfRange, "number out of range"},
    {C::InvalidUnicodeCodePoint, "invalid unicode code point"},
    {C::ControlCharacterWhileParsingString,
     "control character (\\u0000-\\u001F) found while parsing a string"},
    {C::KeyMustBeAString, "key must be a string"},
    {C::ExpectedNumericKey, "invalid value: expected key to be a number in quotes"},
    {C::FloatKeyMustBeFinite, "float key must be finite (got NaN or +/-inf)"},
    {C::LoneLeadingSurrogateInHexEscape, "lone leading surrogate in hex escape"},
    {C::TrailingComma, "trailing comma"},
    {C::TrailingCharacters, "trailing characters"},
    {C::UnexpectedEndOfHexEscape, "unexpected end of hex escape"},
    {C::RecursionLimitExceeded, "recursion limit exceeded"},
    {C::DocumentTooLarge, "document exceeds 4294967295 bytes"},
    {C::Record, ""},
};

}  // namespace

std::string_view json_error_text(JsonErrorCode code) {
  return row_text<kRows>(code);
}

JsonError JsonError::at(JsonErrorCode code, std::string_view text, std::size_t offset) {
  JsonError e;
  e.code_ = code;
  // Line from 1 and column in bytes after the last line feed before the stop.
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  const char* p = text.data();
  const char* stop = p + offset;
  while (const void* nl = p == stop ? nullptr : std::memchr(p, '\n', static_cast<std::size_t>(stop - p))) {
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(p - text.data());
  }
  e.line_ = line;
  // The column counts bytes from the line's start, so it is 0 just after a line feed; the example
  // above gives column 1.
  e.column_ = offset - line_start;
  return e;
}

JsonError JsonError::record_at(std::string detail, std::string_view text, std::size_t offset) {
  JsonError e = at(JsonErrorCode::Record, text, offset);
  e.detail_ = std::move(detail);
  return e;
}

// line_ stays 0, so has_position() is false and message() has no suffix.
JsonError JsonError::without_position(JsonErrorCode code) {
  JsonError e;
  e.code_ = code;
  return e;
}

std::string_view JsonError::text() const {
  // A Record error's text is its detail; the table row for Record is empty.
  return code_ == JsonErrorCode::Record ? std::string_view(detail_) : json_error_text(code_);
}

std::string JsonError::message() const {
  std::string out(text());
  if (has_position()) {
    out += " at line ";
    text::append_u64(out, line_);
    out += " column ";
    text::append_u64(out, column_);
  }
  return out;
}

}  // namespace om::json
