#pragma once
// Number text: every float layout the module writes, over the shortest round-trip digits of
// std::to_chars. One formatter takes the layout as a parameter; the layouts differ only in where
// they switch to an exponent and how they spell it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace om::text {

enum class FloatLayout {
  // Shortest digits, never an exponent: 100000, 123456.5, 0.0000001, -0. Non-finite values read
  // NaN, inf, -inf. Used inside message texts.
  Positional,
  // Positional with ".0" added when the text has no point (91.0, -0.0); non-finite values read
  // nan, inf, -inf. The host's own notation in messages that quote a host float.
  HostPositional,
  // Canonical layout: plain for 1e-5 <= |x| < 1e16 (integral values end in ".0"), otherwise an
  // exponent that always carries its sign (1e+16, 1.5e-7). The sign bit is kept (-0.0).
  Canonical,
  // The canonical layout without the plus sign of positive exponents (1e16).
  Compact,
  // The compact layout, positional only from 1e-4 (0.0001, 5e-5, 16.0, 1e16); non-finite values
  // read NaN, inf, -inf. Message texts that quote a box of floats.
  CompactFromTenThousandth,
  // JavaScript's Number-to-String text: plain for 1e-7 < |x| < 1e21 without ".0" (2, 0.000001,
  // 100000000000000000000), else 1e+21, 1e-7; zero of either sign is 0; non-finite values read
  // NaN, Infinity, -Infinity.
  JavaScript,
};

// Non-finite values in the canonical and compact layouts are written NaN, inf, -inf; the
// writers that use those layouts refuse non-finite values before they get here.
void append_double(std::string& out, double value, FloatLayout layout);
std::string format_double(double value, FloatLayout layout);

// The host's own text of a float in messages: shortest digits, positional, ".0" when integral,
// nan / inf / -inf (5.0, 0.0000001, -0.0).
inline std::string python_float_repr(double value) {
  return format_double(value, FloatLayout::HostPositional);
}

// The shortest decimal digits of |x| for finite x: d1..dk (no leading or trailing zeros, "0"
// for zero, k <= 17) with the point position p, so that |x| reads back from 0.d1..dk × 10^p.
struct ShortestDigits {
  char digits[17];
  int count;
  int point;
};
ShortestDigits shortest_digits(double x);

// The canonical layout of a double written at p, which has room for kCanonicalDoubleRoom bytes
// (the text is at most 24; the rest is scratch); returns the end of the text. The same text as
// append_double(…, FloatLayout::Canonical), for writers that keep their own output block.
inline constexpr std::size_t kCanonicalDoubleRoom = 48;
char* write_canonical_double(char* p, double value);

// Appends the canonical layout (layout C) of a sign and shortest digits.
void canonical_float_layout(bool negative, const ShortestDigits& d, std::string& out);

// Decimal text of an integer.
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);

}  // namespace om::text
