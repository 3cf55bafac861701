#include "binary_result/daylight/json_number.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "text/number_text.h"

namespace om::result {

void append_json_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The plain range of the canonical layout is the shortest fixed-notation text, with ".0" added
  // to an integral value: one conversion, no digit reshuffling.
  const double a = std::fabs(v);
  if (a >= 1e-5 && a < 1e16) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf - 2, v, std::chars_format::fixed);
    char* end = r.ptr;
    if (std::memchr(buf, '.', static_cast<std::size_t>(end - buf)) == nullptr) {
      *end++ = '.';
      *end++ = '0';
    }
    out.append(buf, end);
    return;
  }
  text::append_double(out, v, text::FloatLayout::Canonical);
}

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
  text::append_i64(out, static_cast<std::int64_t>(d.point) - 1);
  return out;
}

}  // namespace om::result
