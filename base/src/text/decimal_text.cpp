#include "text/decimal_text.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

namespace om::text {
namespace {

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

// Every integer up to 2^53 and every power of ten up to 10^22 is an exact double.
constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 53;
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double v;
  const bool numeral = !body.empty() && (is_digit(body[0]) || body[0] == '.');
  if (!numeral && (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))) {
    v = std::numeric_limits<double>::infinity();
  } else if (!numeral && equals_ignoring_case(body, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    // The digits are gathered while the grammar is checked: most numbers have few of them.
    std::size_t i = 0, digits = 0, fraction_digits = 0;
    std::uint64_t mantissa = 0;
    while (i < body.size() && is_digit(body[i])) {
      if (digits < 19) mantissa = mantissa * 10 + static_cast<std::uint64_t>(body[i] - '0');
      ++i, ++digits;
    }
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && is_digit(body[i])) {
        if (digits < 19) mantissa = mantissa * 10 + static_cast<std::uint64_t>(body[i] - '0');
        ++i, ++digits, ++fraction_digits;
      }
    }
    if (digits == 0) return std::nullopt;
    if (i == body.size() && digits < 19 && mantissa <= kExactMantissa &&
        fraction_digits < std::size(kExactPowers)) {
      // Both operands are exact doubles, so the one correctly rounded division is the nearest
      // double to the decimal: the value the full conversion gives.
      v = static_cast<double>(mantissa) / kExactPowers[fraction_digits];
      return negative ? -v : v;
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      std::size_t exponent_digits = 0;
      while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
      if (exponent_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    const auto r = fast_float::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ptr != body.data() + body.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
      // An overflowing exponent is infinite; an underflowing one is zero.
      v = std::isinf(v) || std::abs(v) > 1 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  }
  return negative ? -v : v;
}

}  // namespace om::text
