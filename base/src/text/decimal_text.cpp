/*
 * Checks a number text against the decimal grammar by hand, then passes the unsigned body to
 * fast_float for a correctly rounded value. The sign is split off first and put back at the end,
 * so it also applies to inf, nan and zero.
 */
#include "text/decimal_text.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <limits>

namespace om::text {
namespace {

// Only ASCII letters are folded; a size mismatch fails before any byte is compared.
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

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double v;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else if (equals_ignoring_case(body, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    std::size_t i = 0, digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    }
    // The integral and fraction digits count together, so "5." and ".5" pass but "." alone fails.
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      std::size_t exponent_digits = 0;
      while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
      // "1e" and "1e+" have no exponent digits and fail.
      if (exponent_digits == 0) return std::nullopt;
    }
    // Any byte left over, as in "1.5x", fails the whole text.
    if (i != body.size()) return std::nullopt;
    const auto r = fast_float::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ptr != body.data() + body.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
      // An overflowing exponent is infinite; an underflowing one is zero.
      v = std::isinf(v) || std::abs(v) > 1 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  }
  // Negation after parsing turns "-0" into -0.0 and "-inf" into negative infinity.
  return negative ? -v : v;
}

}  // namespace om::text
