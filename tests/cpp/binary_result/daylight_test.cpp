/*
 * Covers the daylight result path from rounding to text. It checks four-significant-digit
 * rounding, the exponent and JSON float text forms, and the encoder's structural and frame-limit
 * refusals. A worker JSON text is read, encoded to a frame, viewed and written back as JSON. The
 * reader is also checked on the array form of its records, and a seeded random sweep holds the
 * fast float formatter to the general canonical one.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>

#include "binary_result/daylight/encode.h"
#include "binary_result/daylight/json_in.h"
#include "binary_result/daylight/json_number.h"
#include "text/json_float.h"
#include "binary_result/daylight/json_out.h"
#include "binary_result/daylight/view.h"
#include "text/json_float.h"
#include "text/number_text.h"

namespace om::result {
namespace {

TEST(RoundSignificant4, Examples) {
  struct Case {
    double in, want;
  };
  // 99995 and 9.9995 carry into a new leading digit, giving 100000 and 10.0; the float 0.1f comes
  // back as the double 0.1; values with four or fewer significant digits keep their exact bits.
  const Case cases[] = {
      {0.123456, 0.1235},          {1234.5, 1235},       {-1234.5, -1235},
      {12345.6, 12350},            {123456789, 123500000}, {99995, 100000},
      {static_cast<double>(0.1f), 0.1}, {1e-20, 1e-20},   {1.5e26, 1.5e26},
      {9.9995, 10.0},              {1e22, 1e22},         {0.001, 0.001},
  };
  for (const Case& c : cases) {
    // Comparing bit patterns makes a result that differs only in the sign of zero or in the last
    // bit fail.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(round_significant_4(c.in)),
              std::bit_cast<std::uint64_t>(c.want))
        << c.in;
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(round_significant_4(-0.0)),
            std::bit_cast<std::uint64_t>(-0.0));
  EXPECT_TRUE(std::isnan(round_significant_4(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(round_significant_4(-INFINITY), -INFINITY);
  // Subnormal and the largest finite values come back unchanged, without overflow.
  EXPECT_EQ(round_significant_4(5e-324), 5e-324);
  EXPECT_EQ(round_significant_4(1.7976931348623157e308), 1.7976931348623157e308);
}

TEST(DaylightNumbers, ExponentAndFloatForms) {
  // The exponent form has no plus sign and no padded exponent: 5.0 prints as 5e0 and -25.0 as
  // -2.5e1.
  EXPECT_EQ(df_exponent_text(0.12345), "1.2345e-1");
  EXPECT_EQ(df_exponent_text(5.0), "5e0");
  EXPECT_EQ(df_exponent_text(1.5e39), "1.5e39");
  EXPECT_EQ(df_exponent_text(-25.0), "-2.5e1");
  // 1e16 and up take an exponent with a plus sign, 1e-6 takes a bare negative exponent while
  // 0.00001 stays plain, whole numbers in between gain .0, and NaN and infinity print null.
  const std::pair<double, std::string_view> floats[] = {
      {0.0, "0.0"}, {-0.0, "-0.0"}, {1e16, "1e+16"}, {1.5e16, "1.5e+16"}, {1e-6, "1e-6"},
      {0.00001, "0.00001"}, {1e15, "1000000000000000.0"}, {12.5, "12.5"}, {NAN, "null"},
      {INFINITY, "null"}};
  for (const auto& [v, want] : floats) {
    std::string out;
    text::append_json_float(out, v);
    EXPECT_EQ(out, want) << v;
  }
}

TEST(DaylightEncoder, RefusesStructureBeforeAllocating) {
  DaylightJsonResult r;
  // Two groups under the single layout are refused, and the message names the offending group by
  // its key.
  r.groups.resize(2);
  r.layout = DaylightLayout::Single;
  auto e = encode_daylight_frame(r, DAYLIGHT_FRAME_LIMITS);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(),
            "result metadata is invalid: daylight table: the single layout has one group with "
            "key \"\"");
  // 65 536 rows over two groups, no sensors: the count rule, not a wrapped 16-bit code.
  DaylightJsonResult many;
  many.groups.resize(2);
  many.groups[0].key = "a";
  many.groups[1].key = "b";
  for (auto& g : many.groups) {
    g.sc = std::vector<double>{};
    g.room_codes.emplace();
  }
  // Both groups get keys, empty sc and room codes before the second is dropped, so group "a" alone
  // carries every room.
  many.groups.pop_back();
  many.chunk = DaylightChunk{};
  many.groups[0].rooms.resize(65536);
  for (std::size_t i = 0; i < many.groups[0].rooms.size(); ++i) {
    // Each room gets a distinct id and all-NaN stats, so the room count is what decides.
    many.groups[0].rooms[i].id = std::to_string(i);
    many.groups[0].rooms[i].stats.fill(NAN);
  }
  auto m = encode_daylight_frame(many, DAYLIGHT_FRAME_LIMITS);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "result metadata is invalid: daylight table: more than 65 535 rooms");
  // At 65 535 rooms the same result encodes.
  many.groups[0].rooms.pop_back();
  EXPECT_TRUE(encode_daylight_frame(many, DAYLIGHT_FRAME_LIMITS).ok());
}

TEST(DaylightEncoder, FrameLimitsAreTheWritersRefusals) {
  DaylightJsonResult r;
  binary_frame::FrameLimits tight = DAYLIGHT_FRAME_LIMITS;
  // Ten bytes cannot hold the metadata of even a default result.
  tight.max_metadata_bytes = 10;
  auto e = encode_daylight_frame(r, tight);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(), "frame limit exceeded: metadata bytes");
  tight = DAYLIGHT_FRAME_LIMITS;
  // A default result needs more than 25 sections, so this limit trips.
  tight.max_sections = 25;
  EXPECT_EQ(encode_daylight_frame(r, tight).error().message(),
            "frame limit exceeded: section count");
}

TEST(DaylightEncoder, NaNStoredAsTheQuietNaN) {
  const std::string text =
      R"({"floors":{"F":{"output":[{"x":0,"y":0,"z":0,"df":1,"room":"r"}],"min-legend":0,)"
      R"("max-legend":1,"rooms":{"r":{"name":"R","sensors":1}},"mean-df":null,"mean-df-all":2}}})";
  auto parsed = read_daylight_worker_json(text);
  ASSERT_TRUE(parsed.ok());
  DaylightJsonResult r = std::move(parsed).value();
  // A NaN with a non-canonical bit pattern goes into the first room statistic.
  r.groups[0].rooms[0].stats[0] = std::bit_cast<double>(0xFFF8000000000123ull);
  auto bytes = encode_daylight_frame(r, DAYLIGHT_FRAME_LIMITS);
  ASSERT_TRUE(bytes.ok());
  auto view = daylight_view_from_frame(bytes.value().span(), DAYLIGHT_FRAME_LIMITS);
  ASSERT_TRUE(view.ok());
  const auto& stats = view.value().section(kRoomStats);
  std::uint64_t first;
  std::memcpy(&first, stats.bytes.data(), 8);
  // The stored bits are the canonical quiet NaN, not the pattern written in.
  EXPECT_EQ(first, 0x7FF8000000000000ull);
  const DaylightGroup g = daylight_group_at(view.value(), 0);
  EXPECT_FALSE(g.mean_df.has_value());
  EXPECT_EQ(g.mean_df_all, 2.0);
  // Written back, coordinates and df gain .0, the legend bounds stay integers, and each room lists
  // all eight statistics, null where absent or NaN.
  EXPECT_EQ(daylight_json_from_view(view.value()),
            R"({"floors":{"F":{"output":[{"x":0.0,"y":0.0,"z":0.0,"df":1.0,"room":"r"}],)"
            R"("min-legend":0,"max-legend":1,"rooms":{"r":{"name":"R","sensors":1,"mean-df":null,)"
            R"("median-df":null,"min-df":null,"max-df":null,"area-pct-df-ge-2":null,)"
            R"("window-area":null,"floor-area":null,"irc":null}},"mean-df":null,"mean-df-all":2.0}}})");
}

TEST(DaylightReader, RecordsTakeTheArrayForm) {
  const std::string text =
      R"({"floors":{"F":{"output":[{"x":0,"y":0,"z":0,"sc":1,"df-base":0.5,"room":null}],"min-legend":0,)"
      R"("max-legend":1,"sensor-range":[0,1,100],"irc-floor-wide":[1,2,0.5,1,1,0],)"
      R"("room-meta":{"m":["M",null,null]}}}})";
  auto r = read_daylight_worker_json(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The third element of sensor-range becomes the chunk total, and the first element of a
  // room-meta array becomes the room name.
  EXPECT_EQ(r.value().chunk->total, 100u);
  EXPECT_EQ(r.value().groups[0].rooms[0].name, "M");
  // The object form of sensor-range without a total is refused, naming the missing field.
  auto bad = read_daylight_worker_json(
      R"({"floors":{"F":{"output":[],"min-legend":0,"max-legend":1,"sensor-range":)"
      R"({"start":0,"end":10},"irc-floor-wide":[1,2,0.5,1,1,0]}}})");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("JSON result: sensor-range: missing field `total`"),
            std::string::npos)
      << bad.error().message();
}

}  // namespace
}  // namespace om::result

namespace om::result {
namespace {

// The plain-range fast path writes what the general canonical formatter writes.
TEST(DaylightNumbers, FastFloatFormMatchesTheCanonicalLayout) {
  // Xorshift with shifts 13, 7 and 17 from a fixed seed yields the same 200000 values on every
  // run.
  std::uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Exponents run from -6 to 17, so magnitudes straddle both 1e-5 and 1e16.
    const int exponent = static_cast<int>(state % 24) - 6;
    // The top 53 bits of the state, scaled by 2^-53, give a double in [0, 1).
    double v = std::ldexp(static_cast<double>(state >> 11), -53) * std::pow(10.0, exponent);
    // Every third value is rounded to 0 to 9 decimals, so short decimal values are tested as well
    // as full-precision ones.
    if (i % 3 == 0) {
      const double scale = std::pow(10.0, static_cast<int>((state >> 5) % 10));
      v = std::round(v * scale) / scale;
    }
    if (i % 2) v = -v;
    std::string fast;
    text::append_json_float(fast, v);
    ASSERT_EQ(fast, text::format_double(v, text::FloatLayout::Canonical)) << v;
  }
}

}  // namespace
}  // namespace om::result
