/*
 * Writes a double as shortest digits with the point after the first digit, then e and the
 * exponent; the sign is taken from the sign bit, so -0.0 gives "-0e0".
 */
#include "binary_result/daylight/json_number.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "text/number_text.h"

namespace om::result {

std::string df_exponent_text(double v) {
  std::string out;
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (std::signbit(v)) out += '-';
  if (v == 0) {
    out += "0e0";
    return out;
  }
  const text::ShortestDigits d = text::shortest_digits(v);
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += 'e';
  // The exponent is one less than the digit-point position. For 0.12345 the digits are "12345"
  // with the point before them (0), which gives "1.2345e-1".
  text::append_i64(out, static_cast<std::int64_t>(d.point) - 1);
  return out;
}

}  // namespace om::result
