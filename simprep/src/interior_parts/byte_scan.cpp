/*
 * A cursor that reads the compact chunk text token by token. Each reader starts at `pos`, moves it
 * past what it took on success, and on failure returns a refusal naming the floor key and the byte
 * offset. number_text takes any run of number bytes, and u64_value or f64_value then check that
 * run. object_text finds the matching close of an object by counting brackets, using string_text
 * to jump over strings so brackets inside them are not counted.
 */
#include "interior_parts/byte_scan.h"

#include <charconv>
#include <string>

#include "interior_parts/join_texts.h"
#include "text/decimal_text.h"
#include "text/utf8_valid.h"

namespace om::interior {

namespace {

// The bytes a JSON number can hold; their order is not checked here, so "1-2" passes number_text
// and is refused later by the value readers.
bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

}  // namespace

FieldError ByteScanner::refusal(std::string_view middle) const {
  return merge_error(JoinText::ScanRefusal, {.t0 = floor_key, .t1 = middle, .n5 = pos});
}

Status<FieldError> ByteScanner::expect(std::string_view literal) {
  if (!at(literal)) return fail(refusal(join_text(JoinText::Expected, {.q3 = literal})));
  pos += literal.size();
  return Ok{};
}

Result<std::string_view, FieldError> ByteScanner::number_text() {
  std::size_t end = pos;
  while (end < data.size() && is_number_byte(data[end])) ++end;
  if (end == pos) return fail(refusal(join_text(JoinText::ExpectedNumber)));
  const std::string_view text = data.substr(pos, end - pos);
  pos = end;
  return text;
}

Result<std::string_view, FieldError> ByteScanner::string_text() {
  if (pos >= data.size() || data[pos] != '"') {
    return fail(refusal(join_text(JoinText::ExpectedString)));
  }
  const std::size_t begin = pos;
  std::size_t i = pos + 1;
  while (i < data.size() && data[i] != '"') i += data[i] == '\\' ? 2 : 1;
  if (i >= data.size()) {
    pos = i;  // the length, or one past it after a final backslash
    return fail(refusal(join_text(JoinText::UnterminatedString)));
  }
  pos = i + 1;
  const std::string_view text = data.substr(begin, pos - begin);
  // The span includes both quotes and escapes stay undecoded; only the UTF-8 encoding is checked.
  if (!text::utf8_valid(text)) return fail(refusal(join_text(JoinText::InvalidUtf8)));
  return text;
}

Result<std::string_view, FieldError> ByteScanner::object_text() {
  if (pos >= data.size() || data[pos] != '{') {
    return fail(refusal(join_text(JoinText::ExpectedObject)));
  }
  const std::size_t begin = pos;
  std::uint64_t depth = 0;
  while (pos < data.size()) {
    const char c = data[pos];
    if (c == '"') {
      // string_text moves `pos` past the closing quote itself, so the loop continues without the
      // increment.
      auto s = string_text();
      if (!s) return fail(std::move(s).error());
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // Depth 1 is the opening brace at `begin`: for {"a":[1]} depth runs 1, 2, 1 and the final
      // brace ends the span.
      if (depth == 1) {
        ++pos;
        return data.substr(begin, pos - begin);
      }
      --depth;
    }
    ++pos;
  }
  return fail(refusal(join_text(JoinText::UnterminatedObject)));
}

Result<std::uint64_t, FieldError> ByteScanner::u64_value() {
  auto text = number_text();
  if (!text) return fail(std::move(text).error());
  std::string_view digits = text.value();
  // One leading plus is allowed; "+" alone leaves no digits and is refused below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars takes no sign here, so only digits can have been read.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
    return fail(refusal(join_text(JoinText::NotInteger, {.q3 = text.value()})));
  }
  return value;
}

std::optional<double> scan_f64(std::string_view text) {
  // The decimal grammar also knows inf and nan; a number text never holds their letters but
  // a caller's kept text may come from anywhere, so only the number bytes are let through.
  for (char c : text) {
    if (!is_number_byte(c)) return std::nullopt;
  }
  return text::parse_decimal(text);
}

Result<double, FieldError> ByteScanner::f64_value() {
  auto text = number_text();
  if (!text) return fail(std::move(text).error());
  auto value = scan_f64(text.value());
  if (!value) return fail(refusal(join_text(JoinText::NotNumber, {.q3 = text.value()})));
  return *value;
}

}  // namespace om::interior
