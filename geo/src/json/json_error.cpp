/*
 * Maps JSON error codes to fixed texts and builds JsonError values whose line and byte column are
 * computed from an offset into the document. A Record code carries its own detail text in place of
 * a table entry. message() appends " at line L column C" only when the error has a position. The
 * static_asserts tie the table to one entry per code through Record.
 */
#include "json/json_error.h"

#include <array>
#include <cstring>

#include "text/number_text.h"

namespace om::json {
namespace {

constexpr std::array<std::string_view, kJsonErrorCodeCount> kTexts = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "expected `\"`",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "invalid value: expected key to be a number in quotes",
    "float key must be finite (got NaN or +/-inf)",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
    "document exceeds 4294967295 bytes",
    "",
};
static_assert(kTexts.size() == static_cast<std::size_t>(JsonErrorCode::Record) + 1);
static_assert(kTexts.back().empty(), "a record error carries its own text");

}  // namespace

std::string_view json_error_text(JsonErrorCode code) {
  // The code's numeric value indexes the table, so the table order must follow the enum order.
  return kTexts[static_cast<std::size_t>(code)];
}

JsonError JsonError::at(JsonErrorCode code, std::string_view text, std::size_t offset) {
  JsonError e;
  e.code_ = code;
  // Line from 1 and column in bytes after the last line feed before the stop.
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  const char* p = text.data();
  const char* stop = p + offset;
  // Each newline found before the stop advances the line and moves the line start past it. The p
  // == stop test ends the scan once the stop is reached. Example: text "a\nbc" at offset 3 finds
  // one newline, so the line is 2, the line start is 2 and the column is 1.
  while (const void* nl = p == stop ? nullptr : std::memchr(p, '\n', static_cast<std::size_t>(stop - p))) {
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(p - text.data());
  }
  e.line_ = line;
  // The column counts bytes from the line start, and the first byte of a line is column 0.
  e.column_ = offset - line_start;
  return e;
}

JsonError JsonError::record_at(std::string detail, std::string_view text, std::size_t offset) {
  JsonError e = at(JsonErrorCode::Record, text, offset);
  e.detail_ = std::move(detail);
  return e;
}

JsonError JsonError::without_position(JsonErrorCode code) {
  JsonError e;
  e.code_ = code;
  return e;
}

std::string_view JsonError::text() const {
  // A Record error's text is its stored detail; every other code uses the fixed table text.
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
