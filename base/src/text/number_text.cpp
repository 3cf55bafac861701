#include "text/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "text/shortest_pow10_table.h"

namespace om::text {
namespace {

using shortest_detail::kPow10;
using shortest_detail::kPow10Min;

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << 52;
constexpr std::size_t kDigitRoom = 40;

// |x| = digits × 10^exponent, digits without trailing zeros.
struct Decimal {
  std::uint64_t digits;
  int exponent;
};

// floor(g × cp / 2^128), odd when the dropped part is not zero: g is 10^e one unit too large
// at most, so a dropped part of 0 or 1 in the upper word is the exact product's zero.
[[gnu::always_inline]] inline std::uint64_t round_to_odd(const std::uint64_t (&g)[2],
                                                         std::uint64_t cp) {
  using u128 = unsigned __int128;
  const u128 low = static_cast<u128>(g[1]) * cp;
  const u128 high = static_cast<u128>(g[0]) * cp + (low >> 64);
  const auto upper = static_cast<std::uint64_t>(high >> 64);
  const auto lower = static_cast<std::uint64_t>(high);
  return upper | (lower > 1 ? 1u : 0u);
}

Decimal strip_zeros(std::uint64_t m, int e) {
  while (m % 10 == 0) {
    m /= 10;
    ++e;
  }
  return {m, e};
}

// The shortest decimal that reads back as the positive finite double of `bits`, the closest of
// those when several are as short, the even one on a tie: the decimal std::to_chars writes.
// The search brackets the value's rounding interval between two scaled multiples of a power
// of ten and keeps whichever neighbour of the value, one digit shorter or at full length, lies
// alone inside the interval.
Decimal shortest_decimal(std::uint64_t bits) {
  const std::uint64_t fraction = bits & (kHiddenBit - 1);
  const int biased = static_cast<int>(bits >> 52);
  std::uint64_t c;
  int q;
  if (biased != 0) {
    c = kHiddenBit | fraction;
    q = biased - 1075;
    // A whole number below 2^53 is its own shortest text.
    if (q <= 0 && q > -53) {
      const std::uint64_t whole = c >> -q;
      if (whole << -q == c) return strip_zeros(whole, 0);
    }
  } else {
    c = fraction;
    q = -1074;
  }
  const bool even = (c & 1) == 0;
  // At a power of two the next double below is half as far as the next one above.
  const bool closer_below = fraction == 0 && biased > 1;
  const std::uint64_t cbl = 4 * c - 2 + (closer_below ? 1 : 0);
  const std::uint64_t cb = 4 * c;
  const std::uint64_t cbr = 4 * c + 2;
  // k = floor(log10(2^q)), or floor(log10(3/4 × 2^q)) below a power of two.
  const int k = (q * 1262611 - (closer_below ? 524031 : 0)) >> 22;
  const int h = q + ((-k * 1741647) >> 19) + 1;  // 1..4
  const auto& g = kPow10[-k - kPow10Min];
  const std::uint64_t vbl = round_to_odd(g, cbl << h);
  const std::uint64_t vb = round_to_odd(g, cb << h);
  const std::uint64_t vbr = round_to_odd(g, cbr << h);
  const std::uint64_t lower = vbl + (even ? 0 : 1);
  const std::uint64_t upper = vbr - (even ? 0 : 1);
  const std::uint64_t s = vb / 4;
  if (s >= 10) {
    const std::uint64_t sp = s / 10;
    const bool down_in = lower <= 40 * sp;
    const bool up_in = 40 * sp + 40 <= upper;
    if (down_in != up_in) return strip_zeros(sp + (up_in ? 1 : 0), k + 1);
  }
  const bool down_in = lower <= 4 * s;
  const bool up_in = 4 * s + 4 <= upper;
  if (down_in != up_in) return strip_zeros(s + (up_in ? 1 : 0), k);
  const std::uint64_t mid = 4 * s + 2;
  const bool round_up = vb > mid || (vb == mid && (s & 1) != 0);
  return strip_zeros(s + (round_up ? 1 : 0), k);
}

constexpr std::uint64_t kPowers[20] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       10000000000000000000ull};

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

using u128 = unsigned __int128;

// v < 10^8 as eight ASCII digits in a word, the first digit in the lowest byte: the halves,
// quarters and digits are split in parallel lanes of the word.
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint32_t v) {
  const std::uint64_t halves = std::uint64_t{v / 10000} | std::uint64_t{v % 10000} << 32;
  const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
  const std::uint64_t quarters = hundreds | (halves - hundreds * 100) << 16;
  const std::uint64_t tens = ((quarters * 103) >> 10) & 0x000F000F000F000Full;
  const std::uint64_t digits = tens | (quarters - tens * 10) << 8;
  return digits | 0x3030303030303030ull;
}

// The digits of a shortest decimal held in registers: the first digit, then the others in the
// low bytes of `rest` (first of them lowest). Layouts store `rest` whole (16 bytes) and step
// over what they need, so no digit is stored and read back.
struct Digits {
  u128 rest;
  char first;
  int count;
  int point;  // the value is 0.d1..dk × 10^point
};

Digits digits_of_decimal(const Decimal& dec) {
  const std::uint64_t m = dec.digits;  // below 10^17
  int count = static_cast<int>((std::bit_width(m) * 1233) >> 12);
  if (m >= kPowers[count]) ++count;
  const std::uint64_t low16 = m % 10000000000000000ull;
  const std::uint64_t first8 = eight_digits(static_cast<std::uint32_t>(low16 / 100000000));
  const std::uint64_t last8 = eight_digits(static_cast<std::uint32_t>(low16 % 100000000));
  const u128 sixteen = static_cast<u128>(first8) | static_cast<u128>(last8) << 64;
  Digits d;
  d.count = count;
  d.point = dec.exponent + count;
  if (count == 17) {
    d.first = static_cast<char>('0' + m / 10000000000000000ull);
    d.rest = sixteen;
  } else {
    const u128 shifted = sixteen >> (8 * (16 - count));
    d.first = static_cast<char>(shifted);
    d.rest = shifted >> 8;
  }
  return d;
}

// The digits of a finite x ("0" for zero).
Digits digits_of(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x) & ~kSignBit;
  if (bits == 0) {
    Digits d;
    d.rest = 0;
    d.first = '0';
    d.count = 1;
    d.point = 1;
    return d;
  }
  return digits_of_decimal(shortest_decimal(bits));
}

void store16(char* p, u128 v) { std::memcpy(p, &v, 16); }

// The canonical layout (and its variants) written at out, which has room for
// kCanonicalDoubleRoom bytes: the fixed-size stores may pass the text's end.
char* canonical_text(char* out, bool negative, const Digits& d, bool plus_sign, int min_point) {
  const int k = d.count, p = d.point;
  *out = '-';
  out += negative ? 1 : 0;
  if (p >= 1 && p <= 16) {
    out[0] = d.first;
    store16(out + 1, d.rest);
    if (p >= k) {
      out += k;
      std::memset(out, '0', 16);
      out += p - k;
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    out[p] = '.';
    store16(out + p + 1, d.rest >> (8 * (p - 1)));
    return out + k + 1;
  }
  if (p >= min_point && p <= 0) {
    std::memcpy(out, "0.0000", 6);
    out += 2 - p;
    out[0] = d.first;
    store16(out + 1, d.rest);
    return out + k;
  }
  *out++ = d.first;
  if (k > 1) {
    *out++ = '.';
    store16(out, d.rest);
    out += k - 1;
  }
  *out++ = 'e';
  int e = p - 1;
  if (e < 0) {
    *out++ = '-';
    e = -e;
  } else if (plus_sign) {
    *out++ = '+';
  }
  if (e >= 100) {
    *out++ = static_cast<char>('0' + e / 100);
    e %= 100;
    std::memcpy(out, kPairs + 2 * e, 2);
    return out + 2;
  }
  if (e >= 10) {
    std::memcpy(out, kPairs + 2 * e, 2);
    return out + 2;
  }
  *out++ = static_cast<char>('0' + e);
  return out;
}

// The digits as text, for the layouts that copy runs of them.
struct DigitText {
  char buf[kDigitRoom];
  int count;
  int point;
  const char* digits() const { return buf; }
};

DigitText digit_text(const Digits& d) {
  DigitText t;
  t.buf[0] = d.first;
  store16(t.buf + 1, d.rest);
  t.count = d.count;
  t.point = d.point;
  return t;
}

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

void append_digits(Buffer& out, const DigitText& d, int from, int to) {
  out.append(d.digits() + from, static_cast<std::size_t>(to - from));
}

// Digits without an exponent, however large or small: 1e21 as 22 characters.
void positional(bool negative, const DigitText& d, Buffer& out) {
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

void exponent_form(bool negative, const DigitText& d, bool plus_sign, Buffer& out) {
  if (negative) out += '-';
  out += d.digits()[0];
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
void canonical(bool negative, const Digits& d, bool plus_sign, Buffer& out, int min_point = -4) {
  char* end = canonical_text(out.data + out.size, negative, d, plus_sign, min_point);
  out.size = static_cast<std::size_t>(end - out.data);
}

void javascript(bool negative, const DigitText& d, Buffer& out) {
  if (d.count == 1 && d.digits()[0] == '0') {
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
  const DigitText t = digit_text(digits_of(x));
  ShortestDigits d{};
  std::memcpy(d.digits, t.digits(), static_cast<std::size_t>(t.count));
  d.count = t.count;
  d.point = t.point;
  return d;
}

void canonical_float_layout(bool negative, const ShortestDigits& d, std::string& out) {
  Digits digits;
  digits.first = d.digits[0];
  digits.rest = 0;
  std::memcpy(&digits.rest, d.digits + 1, static_cast<std::size_t>(d.count - 1));
  digits.count = d.count;
  digits.point = d.point;
  char text[kCanonicalDoubleRoom];
  const char* end = canonical_text(text, negative, digits, true, -4);
  out.append(text, static_cast<std::size_t>(end - text));
}

char* write_canonical_double(char* p, double value) {
  if (!std::isfinite(value)) {
    Buffer b;
    non_finite(value, FloatLayout::Canonical, b);
    std::memcpy(p, b.data, b.size);
    return p + b.size;
  }
  return canonical_text(p, std::signbit(value), digits_of(value), true, -4);
}

void append_double(std::string& out, double value, FloatLayout layout) {
  Buffer b;
  if (!std::isfinite(value)) {
    non_finite(value, layout, b);
  } else {
    const bool negative = std::signbit(value);
    const Digits d = digits_of(value);
    switch (layout) {
      case FloatLayout::Positional:
        positional(negative, digit_text(d), b);
        break;
      case FloatLayout::HostPositional:
        positional(negative, digit_text(d), b);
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
        javascript(negative, digit_text(d), b);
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
