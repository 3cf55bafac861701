#include "text/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace om::text {
namespace {

// A layout is written here first and appended once. The longest text is a positional one:
// 309 integral digits or 324 fraction digits, with sign and point.
struct Buffer {
  char data[340];
  std::size_t size = 0;
  Buffer& operator+=(char c) {
    data[size++] = c;
    return *this;
  }
  Buffer& operator+=(std::string_view s) {
    std::memcpy(data + size, s.data(), s.size());
    size += s.size();
    return *this;
  }
  void append(const char* p, std::size_t n) {
    std::memcpy(data + size, p, n);
    size += n;
  }
  void append(std::size_t n, char c) {
    std::memset(data + size, c, n);
    size += n;
  }
};

void append_zeros(Buffer& out, int n) {
  if (n > 0) out.append(static_cast<std::size_t>(n), '0');
}

void append_digits(Buffer& out, const ShortestDigits& d, int from, int to) {
  out.append(d.digits + from, static_cast<std::size_t>(to - from));
}

// Digits without an exponent, however large or small: 1e21 as 22 characters.
void positional(bool negative, const ShortestDigits& d, Buffer& out) {
  if (negative) out += '-';
  const int k = d.count, p = d.point;
  if (p >= k) {
    append_digits(out, d, 0, k);
    append_zeros(out, p - k);
  } else if (p > 0) {
    append_digits(out, d, 0, p);
    out += '.';
    append_digits(out, d, p, k);
  } else {
    out += "0.";
    append_zeros(out, -p);
    append_digits(out, d, 0, k);
  }
}

void exponent_form(bool negative, const ShortestDigits& d, bool plus_sign, Buffer& out) {
  if (negative) out += '-';
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    append_digits(out, d, 1, d.count);
  }
  out += 'e';
  const int e = d.point - 1;
  if (e < 0) {
    out += '-';
  } else if (plus_sign) {
    out += '+';
  }
  char digits[8];
  const auto r = std::to_chars(digits, digits + sizeof digits, e < 0 ? -e : e);
  out.append(digits, static_cast<std::size_t>(r.ptr - digits));
}

// Plain from 10^(min_point - 1) (the smallest positional magnitude) below 1e16.
void canonical(bool negative, const ShortestDigits& d, bool plus_sign, Buffer& out,
               int min_point = -4) {
  const int k = d.count, p = d.point;
  if (p >= 1 && p <= 16) {
    if (negative) out += '-';
    if (p >= k) {
      append_digits(out, d, 0, k);
      append_zeros(out, p - k);
      out += ".0";
    } else {
      append_digits(out, d, 0, p);
      out += '.';
      append_digits(out, d, p, k);
    }
  } else if (p >= min_point && p <= 0) {
    if (negative) out += '-';
    out += "0.";
    append_zeros(out, -p);
    append_digits(out, d, 0, k);
  } else {
    exponent_form(negative, d, plus_sign, out);
  }
}

void javascript(bool negative, const ShortestDigits& d, Buffer& out) {
  if (d.count == 1 && d.digits[0] == '0') {
    out += '0';
    return;
  }
  const int k = d.count, n = d.point;
  if (n >= k && n <= 21) {
    if (negative) out += '-';
    append_digits(out, d, 0, k);
    append_zeros(out, n - k);
  } else if (n > 0 && n <= 21) {
    if (negative) out += '-';
    append_digits(out, d, 0, n);
    out += '.';
    append_digits(out, d, n, k);
  } else if (n > -6 && n <= 0) {
    if (negative) out += '-';
    out += "0.";
    append_zeros(out, -n);
    append_digits(out, d, 0, k);
  } else {
    exponent_form(negative, d, true, out);
  }
}

void non_finite(double value, FloatLayout layout, Buffer& out) {
  const bool nan = std::isnan(value);
  switch (layout) {
    case FloatLayout::HostPositional:
      out += nan ? "nan" : value < 0 ? "-inf" : "inf";
      return;
    case FloatLayout::JavaScript:
      out += nan ? "NaN" : value < 0 ? "-Infinity" : "Infinity";
      return;
    case FloatLayout::Positional:
    case FloatLayout::Canonical:
    case FloatLayout::Compact:
    case FloatLayout::CompactFromTenThousandth:
      out += nan ? "NaN" : value < 0 ? "-inf" : "inf";
      return;
  }
}

}  // namespace

ShortestDigits shortest_digits(double x) {
  ShortestDigits d{};
  if (x == 0) {
    d.digits[0] = '0';
    d.count = 1;
    d.point = 1;
    return d;
  }
  // Shortest scientific text: "d[.ddd]e±XX".
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const char* s = buf;
  d.digits[d.count++] = *s++;
  if (*s == '.') {
    ++s;
    while (*s != 'e') d.digits[d.count++] = *s++;
  }
  ++s;  // 'e'
  const bool neg_exp = *s == '-';
  ++s;
  int e = 0;
  for (; s < r.ptr; ++s) e = e * 10 + (*s - '0');
  d.point = (neg_exp ? -e : e) + 1;
  return d;
}

void canonical_float_layout(bool negative, const ShortestDigits& d, std::string& out) {
  Buffer b;
  canonical(negative, d, true, b);
  out.append(b.data, b.size);
}

void append_double(std::string& out, double value, FloatLayout layout) {
  Buffer b;
  if (!std::isfinite(value)) {
    non_finite(value, layout, b);
  } else {
    const bool negative = std::signbit(value);
    const ShortestDigits d = shortest_digits(value);
    switch (layout) {
      case FloatLayout::Positional:
        positional(negative, d, b);
        break;
      case FloatLayout::HostPositional:
        positional(negative, d, b);
        if (d.point >= d.count) b += ".0";
        break;
      case FloatLayout::Canonical:
        canonical(negative, d, true, b);
        break;
      case FloatLayout::Compact:
        canonical(negative, d, false, b);
        break;
      case FloatLayout::CompactFromTenThousandth:
        canonical(negative, d, false, b, -3);
        break;
      case FloatLayout::JavaScript:
        javascript(negative, d, b);
        break;
    }
  }
  out.append(b.data, b.size);
}

std::string format_double(double value, FloatLayout layout) {
  std::string out;
  append_double(out, value, layout);
  return out;
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace om::text
