/*
 * Tests the EPW field helpers: the integer grammar, bounded comma splitting checked against a
 * plain reference split, row parsing with calendar checks and error texts, and column building
 * that sets calendar flags and counts gaps. `build_epw_columns` runs after all rows are pushed.
 */
#include "weather/epw_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace om::weather {
namespace {

// Accepted forms are an optional sign, any number of leading zeros and the full i64 range. Refused
// are one past either end, a lone sign, decimals, exponents, hex, inner spaces and a doubled sign.
TEST(EpwFields, IntegerGrammar) {
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"7", 7}, {"+7", 7}, {"007", 7}, {"-0", 0}, {"-12", -12},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"00000000000000000000000000001", 1},
      {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"-", std::nullopt}, {"12.0", std::nullopt}, {"1e3", std::nullopt},
      {"0x1F", std::nullopt}, {"1 2", std::nullopt}, {"--1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(epw_integer(c.text), c.value) << c.text;
}

// The pieces a plain split at every comma gives, cut to `max` as the reader cuts them.
std::vector<std::string> plain_split(const std::string& line, std::size_t max) {
  // Reference splitter that stops after `max` pieces and drops the remaining text. For example,
  // "a,b,c" with max 2 gives {"a","b"}, and "c" is discarded.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() < max) {
    const std::size_t comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

TEST(EpwFields, SplitAgreesWithAPlainSplitAcrossBlockEdges) {
  // Lines of every length up to 70 with commas at pseudo-random places, so pieces and cuts fall
  // on both sides of each sixteen-byte block edge.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::size_t length = 0; length <= 70; ++length) {
    for (int trial = 0; trial < 40; ++trial) {
      std::string line(length, 'a');
      for (auto& c : line) {
        // Linear congruential step. The top four bits fall below 5 for 5 of 16 values, so roughly
        // a third of the bytes become commas.
        state = state * 6364136223846793005u + 1442695040888963407u;
        if ((state >> 60) < 5) c = ',';
      }
      for (const std::size_t max : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{10},
                                    kRowPieces}) {
        std::string_view pieces[kRowPieces];
        const std::size_t n = split_pieces(line, pieces, max);
        const std::vector<std::string> want = plain_split(line, max);
        ASSERT_EQ(n, want.size()) << line << " max " << max;
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(pieces[i], want[i]) << line << " " << i;
      }
    }
  }
}

TEST(EpwFields, RowsOfTwentyTwoPiecesAndRefusals) {
  // Five calendar fields, "?", then values 0..15: 22 pieces, the least a row accepts. Value k
  // lands at index k, and fields past 15 are NaN.
  std::string line = "2001,1,1,1,60,?";
  for (int k = 0; k < 16; ++k) {
    line += ',';
    line += std::to_string(k);
  }
  auto row = parse_epw_row(line, 0);
  ASSERT_TRUE(row);
  EXPECT_EQ(row.value().values[15], 15.0);
  for (std::size_t k = 16; k < kEpwFieldCount; ++k) EXPECT_TRUE(std::isnan(row.value().values[k]));
  const auto message = [](std::string_view text, std::uint64_t index) {
    auto r = parse_epw_row(text, index);
    return r ? std::string("read") : r.error().message();
  };
  const auto with_tail = [](std::string head) {
    // Appends "?" and 16 values, so each head of five calendar fields makes a full 22-piece row.
    head.append(",?,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
    return head;
  };
  EXPECT_EQ(message("2001,1,1,1,0,?,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", 0),
            "EPW data row 0 has 21 columns, fewer than the required 22");
  EXPECT_EQ(message(with_tail("2001,7.0,1,1,0"), 3),
            "EPW row 3: calendar field \"month\" is not an integer: 7.0");
  // Whitespace around the fields passes. The all-space minute is reported with empty text, so the
  // text is trimmed before the integer test.
  EXPECT_EQ(message(with_tail(" 2001 , 1 ,\t1 , 1 ,  "), 2),
            "EPW row 2: calendar field \"minute\" is not an integer: ");
  EXPECT_EQ(message(with_tail("2001,1,1,-3,0"), 1), "EPW row 1: hour -3 is outside the EPW range 1..24");
  EXPECT_EQ(message(with_tail("2001,2,30,24,0"), 5), "EPW row 5: 2/30 is not a calendar date");
  // Feb 29 is accepted even in year 1 and a minute of -5 passes, so the day check is by month only
  // and minutes are not range-checked.
  EXPECT_EQ(message(with_tail("1,4,31,24,0"), 0), "EPW row 0: 4/31 is not a calendar date");
  EXPECT_EQ(message(with_tail("1,2,29,24,-5"), 0), "read");
}

// Builds columns from (month, day, hour) triples in 2001 at minute 0 with every value 1.0, then
// derives the flags.
EpwColumns columns_of(const std::vector<std::array<std::int64_t, 3>>& dates) {
  EpwColumns c(dates.size());
  for (const auto& [m, d, h] : dates) {
    EpwRow r;
    r.calendar = {2001, m, d, h, 0};
    r.values.fill(1.0);
    c.push(r);
  }
  build_epw_columns(c);
  return c;
}

TEST(EpwFields, CalendarFlags) {
  // 12/31 hour 24 to 1/1 hour 1 counts as one step across the year. Skipping hour 2 breaks
  // contiguity.
  EXPECT_TRUE(columns_of({{12, 31, 24}, {1, 1, 1}}).contiguous_hourly);
  EXPECT_FALSE(columns_of({{1, 1, 1}, {1, 1, 3}}).contiguous_hourly);
  EXPECT_TRUE(columns_of({{2, 28, 24}, {3, 1, 1}}).contiguous_hourly);
  // Any 2/29 row marks a leap year, even in 2001. After that, 2/28 to 3/1 is no longer one step.
  const EpwColumns leap = columns_of({{2, 28, 24}, {3, 1, 1}, {2, 29, 1}});
  EXPECT_TRUE(leap.is_leap_year);
  EXPECT_FALSE(leap.contiguous_hourly);
  const EpwColumns leap_step = columns_of({{2, 28, 24}, {2, 29, 1}});
  EXPECT_TRUE(leap_step.is_leap_year && leap_step.contiguous_hourly);
  // A single row counts as contiguous but not as a full year.
  const EpwColumns one = columns_of({{6, 1, 1}});
  EXPECT_TRUE(one.contiguous_hourly);
  EXPECT_FALSE(full_year(one));
}

TEST(EpwFields, GapsAndMissingRules) {
  // Field 0 treats 99.9000005 as missing, so some tolerance applies. Field 10 treats 999900 as
  // missing but not 999899. Field 21 has no missing marker at 999999999.
  EXPECT_TRUE(is_missing(kEpwFieldTable[0], 99.9000005));
  EXPECT_FALSE(is_missing(kEpwFieldTable[0], 99.8));
  EXPECT_TRUE(is_missing(kEpwFieldTable[10], 999900));
  EXPECT_FALSE(is_missing(kEpwFieldTable[10], 999899));
  EXPECT_FALSE(is_missing(kEpwFieldTable[21], 999999999));
  EpwColumns c(2);
  EpwRow r;
  r.calendar = {1, 1, 1, 1, 0};
  r.values.fill(std::numeric_limits<double>::quiet_NaN());
  r.values[3] = -0.0;
  c.push(r);
  r.calendar[3] = 2;
  r.values[0] = 5;
  c.push(r);
  build_epw_columns(c);
  // NaN counts as a gap in each row: field 0 has one (the second row holds 5) and field 28 has
  // two. -0.0 in field 3 is not a gap.
  EXPECT_EQ(c.gaps[0], 1u);
  EXPECT_EQ(c.gaps[3], 0u);
  EXPECT_EQ(c.gaps[28], 2u);
}

}  // namespace
}  // namespace om::weather
