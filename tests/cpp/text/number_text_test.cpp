/*
 * Checks the double-to-text layouts of number_text and the config writer against worked tables,
 * and checks the shortest-digit search in two independent ways. fmt, config and metadata turn one
 * double into each dialect's text, so a row of the worked table can compare all four columns at
 * once. shortest_digits is compared with searched_digits, a brute-force search built on snprintf,
 * and with std::to_chars on edge values and random doubles. Every digit-preserving layout must
 * also read back bit for bit through std::from_chars. The shared rng() engine is seeded once per
 * process, so the values each random test draws depend on which random tests ran before it;
 * ShortestDigitsEqualToChars uses its own local engine instead.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json/config_writer.h"
#include "text/number_text.h"

namespace om::text {
namespace {

// Short alias so the tables stay readable; the layout argument alone picks the dialect.
std::string fmt(double x, FloatLayout layout) { return format_double(x, layout); }

// append_config_double only appends, so it is given a fresh string and that string is returned
// whole.
std::string config(double x) {
  std::string out;
  json::append_config_double(out, x);
  return out;
}

// The metadata dialect's double text: integral values below 2^53 collapse to integers when asked.
std::string metadata(double x, bool collapse) {
  // 2^53 = 9007199254740992 bounds the integers a double holds exactly, so the cast to long long
  // is exact. For example, 2.0 gives "2", -0.0 passes both tests and gives "0", and 1e16 is past
  // the bound, so it falls through to the canonical "1e+16".
  if (collapse && std::fabs(x) < 9007199254740992.0 && std::trunc(x) == x) {
    return std::to_string(static_cast<long long>(x));
  }
  return fmt(x, FloatLayout::Canonical);
}

// One worked row: the input and its expected text in the config dialect, in metadata without and
// with collapsing, and in the JavaScript layout.
struct NumberRow {
  double value;
  const char* config;
  const char* metadata_plain;
  const char* metadata_collapsed;
  const char* js;
};

// The worked number texts of the canonical dialects, column by column.
TEST(NumberText, WorkedTableOfTheDialects) {
  // The config column rounds to six places after the point, so 0.0000001 becomes 0, 0.0000025
  // becomes 3e-6 and 0.30000000000000004 becomes 0.3. The other dialects keep the shortest digits.
  // JavaScript stays positional through 1e20 and switches to an exponent at 1e21.
  const NumberRow rows[] = {
      {0.1, "0.1", "0.1", "0.1", "0.1"},
      {2.0, "2", "2.0", "2", "2"},
      {-0.0, "0", "-0.0", "0", "0"},
      {0.00001, "0.00001", "0.00001", "0.00001", "0.00001"},
      {0.000001, "1e-6", "1e-6", "1e-6", "0.000001"},
      {0.0000001, "0", "1e-7", "1e-7", "1e-7"},
      {0.0000025, "3e-6", "2.5e-6", "2.5e-6", "0.0000025"},
      {0.30000000000000004, "0.3", "0.30000000000000004", "0.30000000000000004",
       "0.30000000000000004"},
      {1234567.1234567, "1234567.123457", "1234567.1234567", "1234567.1234567", "1234567.1234567"},
      {12345000000000.0, "12345000000000", "12345000000000.0", "12345000000000", "12345000000000"},
      {1e16, "10000000000000000", "1e+16", "1e+16", "10000000000000000"},
      {1e20, "1e+20", "1e+20", "1e+20", "100000000000000000000"},
      {1e21, "1e+21", "1e+21", "1e+21", "1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308",
       "1.7976931348623157e+308", "1.7976931348623157e+308"},
  };
  for (const NumberRow& r : rows) {
    // Each row's JavaScript text differs from every other row's, so it names the failing row in
    // the output.
    SCOPED_TRACE(r.js);
    EXPECT_EQ(config(r.value), r.config);
    EXPECT_EQ(metadata(r.value, false), r.metadata_plain);
    EXPECT_EQ(metadata(r.value, true), r.metadata_collapsed);
    EXPECT_EQ(fmt(r.value, FloatLayout::JavaScript), r.js);
  }
}

// Rounding at the sixth decimal: 0.0000004 drops to 0, 0.0000005 rises to 1e-6 and 0.1234565 rises
// to 0.123457. For large values, 1e19 is written in full while -1e19 takes exponent form.
TEST(NumberText, ConfigRoundingEdges) {
  const std::pair<double, const char*> cases[] = {
      {2.0000001, "2"},          {0.0000004, "0"},       {0.0000005, "1e-6"},
      {1e19, "10000000000000000000"}, {-1e19, "-1e+19"}, {1e300, "1e+300"},
      {0.1234564, "0.123456"},   {0.1234565, "0.123457"}, {-2.5e-7, "0"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(config(x), want) << x;
}

// Compact keeps ".0" on 2.0 and 1000000.0 and writes exponents without '+'. HostPositional never
// writes an exponent, even for 1e21, and writes nan and -inf in lower case. Positional drops the
// ".0" and writes NaN with a capital N.
TEST(NumberText, CompactHostAndPositionalLayouts) {
  EXPECT_EQ(fmt(2.0, FloatLayout::Compact), "2.0");
  EXPECT_EQ(fmt(1e16, FloatLayout::Compact), "1e16");
  EXPECT_EQ(fmt(1.5e-7, FloatLayout::Compact), "1.5e-7");
  EXPECT_EQ(fmt(1e-6, FloatLayout::Compact), "1e-6");
  EXPECT_EQ(fmt(1000000.0, FloatLayout::Compact), "1000000.0");
  EXPECT_EQ(fmt(0.25, FloatLayout::Compact), "0.25");
  EXPECT_EQ(fmt(-0.0, FloatLayout::Compact), "-0.0");

  EXPECT_EQ(fmt(5, FloatLayout::HostPositional), "5.0");
  EXPECT_EQ(fmt(1e-7, FloatLayout::HostPositional), "0.0000001");
  EXPECT_EQ(fmt(90.5, FloatLayout::HostPositional), "90.5");
  EXPECT_EQ(fmt(-0.0, FloatLayout::HostPositional), "-0.0");
  EXPECT_EQ(fmt(1e21, FloatLayout::HostPositional), "1000000000000000000000.0");
  EXPECT_EQ(fmt(std::nan(""), FloatLayout::HostPositional), "nan");
  EXPECT_EQ(fmt(-INFINITY, FloatLayout::HostPositional), "-inf");

  EXPECT_EQ(fmt(100000, FloatLayout::Positional), "100000");
  EXPECT_EQ(fmt(123456.5, FloatLayout::Positional), "123456.5");
  EXPECT_EQ(fmt(1e-7, FloatLayout::Positional), "0.0000001");
  EXPECT_EQ(fmt(std::nan(""), FloatLayout::Positional), "NaN");
  EXPECT_EQ(fmt(INFINITY, FloatLayout::Positional), "inf");

  // JavaScript writes the shortest digits and then pads with zeros. The shortest digits of -2^63
  // are 9223372036854776, so it is written with three trailing zeros in place of 808.
  EXPECT_EQ(fmt(-9223372036854775808.0, FloatLayout::JavaScript), "-9223372036854776000");
  EXPECT_EQ(fmt(18446744073709551615.0, FloatLayout::JavaScript), "18446744073709552000");
  EXPECT_EQ(fmt(-1e-7, FloatLayout::JavaScript), "-1e-7");
  EXPECT_EQ(fmt(123e-20, FloatLayout::JavaScript), "1.23e-18");
}

// point places the decimal point as value = 0.digits × 10^point. So 1234.5 gives "12345" with
// point 4, 0.00015 gives "15" with point -3, and zero gives "0" with point 1.
TEST(NumberText, ShortestDigitsExamples) {
  auto check = [](double x, const char* digits, int p) {
    const ShortestDigits d = shortest_digits(x);
    EXPECT_EQ(std::string(d.digits, static_cast<std::size_t>(d.count)), digits) << x;
    EXPECT_EQ(d.point, p) << x;
  };
  check(0.1, "1", 0);
  check(1234.5, "12345", 4);
  check(1e21, "1", 22);
  check(0.00015, "15", -3);
  check(0.0, "0", 1);
  check(5e-324, "5", -323);
}

// The digit search the canonical layout is defined by: for c = 1..16 digits, the correctly
// rounded c-digit mantissa M, then M + 1, then M - 1; the first that reads back wins; else 17.
std::pair<std::string, int> searched_digits(double x) {
  char buf[64];
  for (int c = 1; c <= 16; ++c) {
    // "%.*e" with c - 1 places gives the correctly rounded c-digit mantissa; for example, x = 0.3
    // at c = 1 gives "3e-01".
    std::snprintf(buf, sizeof buf, "%.*e", c - 1, x);
    char* e = std::strchr(buf, 'e');
    const int exp10 = std::atoi(e + 1);
    std::string m;
    // Dropping the point leaves the c digits as one integer. The only caller passes a positive x,
    // so no sign reaches atoll.
    for (char* p = buf; p < e; ++p) {
      if (*p != '.') m += *p;
    }
    const long long mant = std::atoll(m.c_str());
    // pow ends as 10^(c-1), the smallest mantissa with c digits.
    long long pow = 1;
    for (int k = 1; k < c; ++k) pow *= 10;
    // (mantissa, power of ten of its last digit)
    const int last = exp10 - (c - 1);
    // When M equals 10^(c-1), M - 1 would have one digit fewer, so the lower neighbour is taken
    // one place down. For c = 2, M = 10 at scale s becomes 99 at scale s - 1.
    const std::pair<long long, int> candidates[] = {
        {mant, last}, {mant + 1, last}, mant == pow ? std::pair{pow * 10 - 1, last - 1}
                                                    : std::pair{mant - 1, last}};
    for (auto [cand, scale] : candidates) {
      std::string digits = std::to_string(cand);
      const std::string text = digits + "e" + std::to_string(scale);
      double back = 0;
      // A candidate wins only if parsing "digits e scale" gives back exactly x.
      std::from_chars(text.data(), text.data() + text.size(), back);
      if (back == x) {
        // The point is the digit count plus the scale: "15" at scale -5 gives -3, which is
        // 0.15e-3. Trailing zeros are trimmed only after this, so the point does not move.
        const int p = static_cast<int>(digits.size()) + scale;
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        return {digits, p};
      }
    }
  }
  // If no candidate with 16 or fewer digits reads back, 17 significant digits are used; "%.16e"
  // writes exactly 17. The point is the exponent plus one, because d.ddd × 10^e equals 0.dddd ×
  // 10^(e+1).
  std::snprintf(buf, sizeof buf, "%.16e", x);
  char* e = std::strchr(buf, 'e');
  std::string digits;
  for (char* p = buf; p < e; ++p) {
    if (*p != '.') digits += *p;
  }
  const int p = std::atoi(e + 1) + 1;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return {digits, p};
}

std::mt19937_64& rng() {
  // A static engine with a fixed seed, shared by every caller in the process.
  static std::mt19937_64 g(20240611);
  return g;
}

// Random bit patterns cover every exponent; uniform values cover the plain ranges.
double random_double(std::uint64_t i) {
  // Retries until the value is finite, so NaN and infinity bit patterns never leave this function.
  for (;;) {
    double x = 0;
    if (i % 2 == 0) {
      x = std::bit_cast<double>(rng()());
    } else {
      std::uniform_real_distribution<double> u(-1e6, 1e6);
      // rng()() % 40 - 20 picks a scale from 10^-20 to 10^19, applied to a uniform value in [-1e6,
      // 1e6).
      x = u(rng()) * std::pow(10.0, static_cast<int>(rng()() % 40) - 20);
    }
    if (std::isfinite(x)) return x;
  }
}

TEST(NumberText, ShortestDigitsAgreeWithTheDigitSearch) {
  for (std::uint64_t i = 0; i < 100000; ++i) {
    const double x = std::fabs(random_double(i));
    // searched_digits handles no sign and no zero, so the loop feeds it only positive nonzero
    // values; zero has its own worked case.
    if (x == 0) continue;
    const ShortestDigits d = shortest_digits(x);
    const auto [digits, p] = searched_digits(x);
    ASSERT_EQ(std::string(d.digits, static_cast<std::size_t>(d.count)), digits) << x;
    ASSERT_EQ(d.point, p) << x;
  }
}

// Every random finite double in every layout must be consumed whole by std::from_chars and give
// back the same bits.
TEST(NumberText, EveryDigitPreservingLayoutReadsBack) {
  const FloatLayout layouts[] = {FloatLayout::Canonical, FloatLayout::Compact,
                                 FloatLayout::JavaScript, FloatLayout::Positional,
                                 FloatLayout::HostPositional};
  std::string text;
  for (std::uint64_t i = 0; i < 1000000; ++i) {
    const double x = random_double(i);
    for (const FloatLayout layout : layouts) {
      // The buffer is reused across iterations, so it is cleared before each append.
      text.clear();
      append_double(text, x, layout);
      double back = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
      // JavaScript writes zero of either sign as 0; every other layout keeps the sign bit.
      if (layout == FloatLayout::JavaScript && x == 0) continue;
      // Comparing bit patterns, not values, tells -0.0 apart from 0.0.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(x)) << text;
    }
  }
}

}  // namespace
}  // namespace om::text

namespace om::text {
namespace {

// The shortest digits of |x| as std::to_chars writes them ("d.ddde±x" read apart).
std::pair<std::string, int> to_chars_digits(double x) {
  // to_chars called with only the buffer and scientific format writes the shortest digits that
  // read back, giving a reference to compare with.
  char buf[64];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const std::string text(buf, r.ptr);
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  // Scientific text is "d.ddde±x", so erasing index 1 removes the point; a single digit has no
  // point. For example, "1.5e-04" gives "15" with point -4 + 1 = -3.
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  return {digits, std::stoi(text.substr(e + 1)) + 1};
}

// Doubles where a shortest-digits search goes wrong first: every binary exponent's ends and
// neighbours (the narrower interval below a power of two), powers of ten and their neighbours,
// subnormals with few significant bits, whole numbers, the limits.
std::vector<double> edge_doubles() {
  std::vector<double> out;
  // Pushes v, then up to `steps` neighbours toward zero and toward infinity; v itself is pushed
  // twice.
  auto around = [&](double v, int steps) {
    double down = v, up = v;
    for (int i = 0; i <= steps; ++i) {
      out.push_back(down);
      out.push_back(up);
      down = std::nextafter(down, 0.0);
      up = std::nextafter(up, INFINITY);
    }
  };
  // Every power of two, from the smallest subnormal 2^-1074 to 2^1023.
  for (int e = -1074; e <= 1023; ++e) around(std::ldexp(1.0, e), 3);
  // strtod gives the double nearest each power of ten from 1e-323 to 1e308.
  for (int e = -323; e <= 308; ++e) around(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr), 3);
  // Bit patterns 1 to 19999 are the smallest subnormals.
  for (std::uint64_t c = 1; c < 20000; ++c) out.push_back(std::bit_cast<double>(c));
  for (std::uint64_t c = 0; c < 20000; ++c) {
    // 2^52 - 1 is an all-ones mantissa with a zero exponent field, the largest subnormal; the loop
    // counts down from it.
    out.push_back(std::bit_cast<double>((std::uint64_t{1} << 52) - 1 - c));  // largest subnormals
  }
  // Whole numbers, thousandths and multiples of 1e-7, which are the kinds of values stored data
  // tends to hold.
  for (int i = 1; i < 200000; ++i) {
    out.push_back(i);
    out.push_back(i / 1000.0);
    out.push_back(i * 1e-7);
  }
  around(9007199254740992.0, 8);  // 2^53
  around(std::numeric_limits<double>::max(), 8);
  around(std::numeric_limits<double>::min(), 8);
  return out;
}

void expect_as_to_chars(double x) {
  // Skips non-finite values and zero.
  if (!std::isfinite(x) || x == 0) return;
  const ShortestDigits d = shortest_digits(x);
  const auto [digits, point] = to_chars_digits(x);
  ASSERT_EQ(std::string(d.digits, static_cast<std::size_t>(d.count)), digits) << x;
  ASSERT_EQ(d.point, point) << x;
  std::string appended;
  append_double(appended, x, FloatLayout::Canonical);
  // write_canonical_double fills a caller buffer of kCanonicalDoubleRoom bytes and returns the
  // end; its text must match append_double's Canonical layout.
  char written[kCanonicalDoubleRoom];
  char* end = write_canonical_double(written, x);
  ASSERT_EQ(std::string(written, end), appended);
}

// Our shortest-digits search against std::to_chars: every exponent's edges, then millions of
// random bit patterns (all exponents alike) and random values in the ranges data lives in.
TEST(NumberText, ShortestDigitsEqualToChars) {
  for (const double x : edge_doubles()) expect_as_to_chars(x);
  // This local engine shadows the rng() function, so rng() below draws from this engine.
  std::mt19937_64 rng(20261213);
  std::uniform_real_distribution<double> lon(-180, 180), unit(0, 1);
  for (int i = 0; i < 2000000; ++i) {
    expect_as_to_chars(std::bit_cast<double>(rng()));
    expect_as_to_chars(lon(rng));
    // A unit value in [0, 1) is scaled by a power from 10^-20 to 10^19.
    expect_as_to_chars(unit(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20));
  }
}

// Canonical stays positional with ".0" through 1234567890123456.0 and switches to "1e+16" at 1e16.
// Small values such as 0.00012345678901234567 stay positional, while 9.9e-6 takes an exponent
// without '+'. Non-finite values are written as NaN and -inf.
TEST(NumberText, CanonicalWriterEdges) {
  auto written = [](double x) {
    char buf[kCanonicalDoubleRoom];
    return std::string(buf, write_canonical_double(buf, x));
  };
  EXPECT_EQ(written(0.0), "0.0");
  EXPECT_EQ(written(-0.0), "-0.0");
  EXPECT_EQ(written(100.0), "100.0");
  EXPECT_EQ(written(-73.98765432101234), "-73.98765432101234");
  EXPECT_EQ(written(1234567890123456.0), "1234567890123456.0");
  EXPECT_EQ(written(1e16), "1e+16");
  EXPECT_EQ(written(12345678901234567e-20), "0.00012345678901234567");
  EXPECT_EQ(written(-1.2345678901234567e-308), "-1.2345678901234567e-308");
  EXPECT_EQ(written(9.9e-6), "9.9e-6");
  EXPECT_EQ(written(5e-324), "5e-324");
  EXPECT_EQ(written(1.7976931348623157e308), "1.7976931348623157e+308");
  EXPECT_EQ(written(std::nan("")), "NaN");
  EXPECT_EQ(written(-INFINITY), "-inf");
}

}  // namespace
}  // namespace om::text
