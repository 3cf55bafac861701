/*
 * Decides whether the text of a string cell is a decimal number. trim_white_space strips Unicode
 * white space from both ends by decoding UTF-8 code points one at a time. parse_decimal then
 * checks that the whole remaining text fits the grammar before fast_float converts it.
 */
#include "grid_json/cell_text.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <limits>

namespace om::grid_json {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point starting at text[i] and its length (the text is valid UTF-8).
char32_t decode_at(std::string_view t, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(t[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  // The lead byte gives the length, and the mask keeps its payload bits. For example, the bytes C2
  // A0 give n = 2 and payload 0x02, then (0x02 << 6) | 0x20 = 0xA0, which is no-break space.
  const int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t cp = b & (0x7F >> n);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + static_cast<std::size_t>(k)]) & 0x3F);
  len = static_cast<std::size_t>(n);
  return cp;
}

// Only ASCII capitals are folded, so `lower` must already be lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trim_white_space(std::string_view t) {
  std::size_t begin = 0;
  while (begin < t.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(t, begin, len))) break;
    begin += len;
  }
  std::size_t end = t.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last code point, so
    // that decode_at reads the whole code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    if (!is_white_space(decode_at(t, start, len))) break;
    end = start;
  }
  return t.substr(begin, end - begin);
}

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double v;
  // These words carry no digits, so they are matched before the digit grammar. "+nan" gives NaN.
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else if (equals_ignoring_case(body, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    // Integer and fraction digits count together, so ".5" and "5." pass, but "." alone is refused
    // below.
    std::size_t i = 0, digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      std::size_t exponent_digits = 0;
      while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
      // An exponent mark with no digits, as in "1e" or "1e+", refuses the text.
      if (exponent_digits == 0) return std::nullopt;
    }
    // Any byte left over, such as an inner space or a second sign, refuses the whole text.
    if (i != body.size()) return std::nullopt;
    // The body has no sign, because the sign was taken off earlier and is applied on return.
    const auto r = fast_float::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ptr != body.data() + body.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
      // An overflowing exponent is infinite; an underflowing one is zero.
      v = std::isinf(v) || std::abs(v) > 1 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  }
  // "-0" gives negative zero, and "-inf" gives negative infinity.
  return negative ? -v : v;
}

}  // namespace om::grid_json
