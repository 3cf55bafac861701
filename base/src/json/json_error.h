#pragma once
// The JSON reader's error: one code from a fixed table, or a typed-record text, with the position
// where reading stopped. message() is the text users see inside callers' messages:
// "{text} at line {line} column {column}" (line from 1, column in bytes within the line).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace om::json {

enum class JsonErrorCode : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  ExpectedDoubleQuote,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  ExpectedNumericKey,
  FloatKeyMustBeFinite,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
  DocumentTooLarge,
  // A typed-record refusal ("missing field `x`", "invalid type: …"): the text is carried.
  Record,
  Count,
};

// The fixed text of a code (empty for Record).
std::string_view json_error_text(JsonErrorCode code);

class JsonError {
 public:
  JsonError() = default;
  // `offset` is the number of bytes of `text` read when reading stopped.
  static JsonError at(JsonErrorCode code, std::string_view text, std::size_t offset);
  static JsonError record_at(std::string detail, std::string_view text, std::size_t offset);
  static JsonError without_position(JsonErrorCode code);

  JsonErrorCode code() const { return code_; }
  // The text without the position suffix.
  std::string_view text() const;
  bool has_position() const { return line_ != 0; }
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }
  std::string message() const;

 private:
  JsonErrorCode code_ = JsonErrorCode::EofWhileParsingValue;
  std::string detail_;
  std::uint64_t line_ = 0;
  std::uint64_t column_ = 0;
};

}  // namespace om::json
