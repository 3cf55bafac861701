#include "text/json_float.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "text/number_text.h"

namespace om::text {

void append_json_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Most values carry a few decimals. When v × 10^d is an integer m below 10^15 that reads back
  // to v (m / 10^d is one correctly rounded division), m is the one decimal of at most 15
  // significant digits that stands for v, so it is also the shortest: write it directly.
  constexpr double kPow10[9] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  const double a = std::fabs(v);
  if (a >= 1e-5 && a < 1e15) {
    for (int d = 0; d < 9; ++d) {
      const double m = a * kPow10[d];
      if (m >= 1e15) break;
      if (m != std::trunc(m) || m / kPow10[d] != a) continue;
      auto digits = static_cast<std::uint64_t>(m);
      const auto scale = static_cast<std::uint64_t>(kPow10[d]);
      std::uint64_t fraction = digits % scale;
      int places = d;
      while (places > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --places;
      }
      char buf[40];
      char* p = buf;
      if (v < 0) *p++ = '-';
      p = std::to_chars(p, buf + sizeof buf, digits / scale).ptr;
      *p++ = '.';
      if (places == 0) {
        *p++ = '0';
      } else {
        char* const start = p;
        p += places;
        for (char* q = p; q > start;) {
          *--q = static_cast<char>('0' + fraction % 10);
          fraction /= 10;
        }
      }
      out.append(buf, p);
      return;
    }
  }
  append_double(out, v, FloatLayout::Canonical);
}

}  // namespace om::text
