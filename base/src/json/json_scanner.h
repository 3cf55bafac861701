#pragma once
// The lexical layer shared by the document reader, the typed-record reader and the raw-span
// scan: whitespace, literals, strings, numbers, and the exact stop position of every error.
//
// Positions follow one rule: an error about a byte the scanner looked at reports the position
// just after that byte; an error at the end of the text reports the end. Each function returns
// false after storing its error; the scanner is then spent.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_error.h"
#include "json/scan_paths.h"
#include "json/short_number.h"

namespace om::json::detail {

struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  // When not zero: the literal's length, and the literal is exactly the config-dialect text of
  // its value (so a writer may copy it); at most 16 readable bytes follow its start.
  std::uint8_t config_literal = 0;
};

// What the string scan found: the bytes (in the source when `decoded` is false, in the scratch
// buffer otherwise).
struct ScannedString {
  std::string_view bytes;
  bool decoded;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : cur(reinterpret_cast<const unsigned char*>(text.data())),
        end(cur + text.size()),
        text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t offset() const {
    return static_cast<std::size_t>(cur - reinterpret_cast<const unsigned char*>(text_.data()));
  }
  std::size_t offset_of(const unsigned char* p) const {
    return static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text_.data()));
  }

  // The next byte that is not whitespace (not consumed), or -1 at the end.
  int peek_nonws() {
    while (cur < end) {
      const unsigned char c = *cur;
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\r' && c != '\t')) return c;
      ++cur;
    }
    return -1;
  }

  // Error about the byte at `cur` (not yet consumed): position just after it, or the end.
  bool fail_peek(JsonErrorCode code) { return fail_at(code, cur < end ? cur + 1 : end); }
  // Error at the current position (after the bytes consumed so far).
  bool fail_here(JsonErrorCode code) { return fail_at(code, cur); }
  bool fail_at(JsonErrorCode code, const unsigned char* stop) {
    error = JsonError::at(code, text_, offset_of(stop));
    return false;
  }
  bool fail_record_here(std::string text) {
    error = JsonError::record_at(std::move(text), text_, offset());
    return false;
  }

  // After the first letter of true, false or null has been consumed: the rest of the word.
  bool scan_ident(std::string_view rest);

  // After the opening quote: the string up to and past its closing quote. Escapes are decoded
  // into `scratch` (cleared first). With `strict` off (a value only checked for well-formedness)
  // a \u escape is only checked for its four hex digits. With `text` off the string's bytes need
  // not be valid UTF-8 (a value read for its syntax alone).
  bool scan_string(ScannedString& out, std::string& scratch, bool strict = true, bool text = true);

  // At a '-' or a digit: one number. With `convert` off only the grammar is checked (no value,
  // no range check).
  bool scan_number(Number& out, bool convert = true) {
    if (fast_paths_enabled() && scan_short_number(out, convert)) return true;
    return scan_number_reference(out, convert);
  }

  // Skips one well-formed value of any depth (nothing is built, numbers are not converted).
  bool skip_value();
  // The same for the syntax alone: strings are closed, escaped and free of raw control bytes,
  // but their bytes need not be valid UTF-8.
  bool skip_syntax();

  // Arrays and objects still allowed to open; the reader refuses one more at zero.
  std::uint32_t remaining_depth = 0;

  JsonError error;
  const unsigned char* cur;
  const unsigned char* end;

 private:
  bool scan_short_number(Number& out, bool convert);
  bool scan_number_reference(Number& out, bool convert);
  bool scan_hex4(std::uint32_t& out);
  bool scan_escaped_string(const unsigned char* start, std::string& scratch, bool strict,
                           bool& bad_utf8);

  std::string_view text_;
};

// The shapes nearly every document's numbers take, with 16 bytes readable: up to seven integer
// digits, optionally a point and up to seven decimals, no exponent. The value is the one the full
// scan below finds (the same significand and the same one exact division), the cursor stops at
// the same byte; anything else (longer digit runs, an exponent, a fault) returns false with
// nothing changed and the full scan, the reference, reads the number.
[[gnu::always_inline]] inline bool Scanner::scan_short_number(Number& out, bool convert) {
  const unsigned char* p = cur;
  const bool negative = *p == '-';
  p += negative;
  if (end - p < 16) return false;
  std::uint64_t digits;
  const int n1 = leading_digits(p, digits);
  if (n1 == 0 || n1 == 8 || (n1 > 1 && *p == '0')) return false;
  std::uint64_t m = eight_digits(digits);
  const unsigned char* q = p + n1;
  if (*q == '.') {
    const int n2 = leading_digits(q + 1, digits);
    if (n2 == 0 || n2 == 8) return false;
    q += 1 + n2;
    if (*q == 'e' || *q == 'E') return false;
    const unsigned char* const start = cur;
    cur = q;
    if (!convert) return true;
    const std::uint32_t fraction = eight_digits(digits);
    m = m * kPow10U64[n2] + fraction;
    // Below 10^14: exact as a double, as is the power of ten.
    const double v = static_cast<double>(m) / kExactPow10[n2];
    out.kind = Number::Kind::F64;
    out.f = negative ? -v : v;
    // The config dialect rounds to six decimals (x * 10^6 lands within 2^-7 of the literal's
    // N = whole * 10^6 + decimals, N < 2^44, so the rounding gives N back) and writes N as its
    // whole digits, a point and the decimals without trailing zeros, except 1e-6 to 9e-6 in the
    // exponent form: the literal itself when its last decimal is not zero.
    const bool exponent_form = n2 == 6 && m < 10;
    if (n2 <= 6 && q[-1] != '0' && !exponent_form) {
      out.config_literal = static_cast<std::uint8_t>(q - start);
    }
    return true;
  }
  if (*q == 'e' || *q == 'E') return false;
  const unsigned char* const start = cur;
  cur = q;
  if (!convert) return true;
  // Integers are written as read; -0, a double, is written "0".
  if (!negative) {
    out.kind = Number::Kind::U64;
    out.u = m;
    out.config_literal = static_cast<std::uint8_t>(q - start);
  } else if (m != 0) {
    out.kind = Number::Kind::I64;
    out.i = -static_cast<std::int64_t>(m);
    out.config_literal = static_cast<std::uint8_t>(q - start);
  } else {
    out.kind = Number::Kind::F64;  // -0 keeps its sign as a double
    out.f = -0.0;
  }
  return true;
}

}  // namespace om::json::detail
