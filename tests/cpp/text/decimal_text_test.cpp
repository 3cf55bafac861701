/*
 * Runs parse_decimal over a table of accepted and rejected texts, covering signs, exponents,
 * overflow, underflow, and case-insensitive INF, Infinity and NaN.
 */
#include "text/decimal_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace om::text {
namespace {

TEST(DecimalText, Grammar) {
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
  // NaN cases are checked with isnan, since NaN never compares equal. The other values also
  // compare their sign bit, so -0.0 from "-1e-400" is told apart from 0.0.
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

}  // namespace
}  // namespace om::text
