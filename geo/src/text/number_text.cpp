/*
 * Writes a double as text in the chosen layout: NaN and the infinities get fixed words, and finite
 * values go through std::to_chars. format_double is append_double into a new string.
 */
#include "text/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace om::text {

void append_double(std::string& out, double value, FloatLayout layout) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Fixed notation of the largest double has 309 digits.
  char buf[400];
  std::to_chars_result r{};
  switch (layout) {
    case FloatLayout::Positional:
      // Without a precision argument, fixed notation gives the shortest digits that read back to
      // the same value.
      r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
      break;
  }
  out.append(buf, r.ptr);
}

std::string format_double(double value, FloatLayout layout) {
  std::string out;
  append_double(out, value, layout);
  return out;
}

}  // namespace om::text
