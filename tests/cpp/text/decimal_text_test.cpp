#include "text/decimal_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace om::text {
namespace {

TEST(DecimalText, DecimalGrammar) {
  const struct {
    const char* text;
    double value;  // NaN: parses to NaN; -1 with `none`: not a number
    bool none;
  } cases[] = {
      {"1", 1, false},       {"+.5", 0.5, false},   {"5.", 5, false},       {"-2E+3", -2000, false},
      {"1e400", INFINITY, false}, {"-1e-400", -0.0, false}, {"INF", INFINITY, false},
      {"-Infinity", -INFINITY, false}, {"nAn", NAN, false}, {"0.1", 0.1, false},
      {".", -1, true},       {"e5", -1, true},      {"1e", -1, true},       {"1e+", -1, true},
      {"++1", -1, true},     {"0x10", -1, true},    {"nan(1)", -1, true},   {"infin", -1, true},
      {"1 2", -1, true},     {"", -1, true},        {"1_000", -1, true},
  };
  for (const auto& c : cases) {
    const std::optional<double> got = parse_decimal(c.text);
    if (c.none) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else if (std::isnan(c.value)) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_TRUE(std::isnan(*got)) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.value) << c.text;
      EXPECT_EQ(std::signbit(*got), std::signbit(c.value)) << c.text;
    }
  }
}

TEST(DecimalText, ShortDecimalsAreCorrectlyRounded) {
  // Plain decimals of up to 18 digits (the exact-division path and the full conversion on
  // either side of 2^53) against the standard library's correctly rounded reading.
  std::uint64_t state = 88172645463325252u;
  for (int i = 0; i < 300000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const int digits = 1 + static_cast<int>(state % 18);
    const std::string all = std::to_string(state >> 1);
    const auto used = std::min(all.size(), static_cast<std::size_t>(digits));
    const auto point = static_cast<std::size_t>((state >> 40) % (used + 1));
    std::string text;
    text.append(all, 0, point);
    text.push_back('.');
    text.append(all, point, used - point);
    if (text == ".") continue;
    double want = 0;
    std::from_chars(text.data(), text.data() + text.size(), want);
    const std::optional<double> got = parse_decimal(text);
    ASSERT_TRUE(got.has_value()) << text;
    ASSERT_EQ(*got, want) << text;
  }
}

}  // namespace
}  // namespace om::text
