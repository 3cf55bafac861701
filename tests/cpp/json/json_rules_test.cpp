/*
 * Checks that a Sample read straight from text by read_typed and one parsed into a document and
 * then converted by from_value end in the same members or the same refusal, and pins some refusal
 * texts and how integer literals round into a float member. Side is a two-word enum registered
 * through Variants with its word table, and Record<Sample> lists five fields and refuses unknown
 * keys. Each path reduces its result to one string, so the two are compared as text.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "core/word_table.h"
#include "json/json_from_value.h"
#include "json/json_reader.h"
#include "json/json_record.h"

namespace om::json {
namespace {

enum class Side : std::uint8_t { Left, Right };
// The same table that reads a side's word renders a read side back to its word in outcome.
inline constexpr auto kSides =
    make_word_table<Side>("invalid side '{0}'", {{Side::Left, "left"}, {Side::Right, "right"}});

// One member per numeric kind (binary32, binary64, unsigned 32, signed 64) plus an optional enum,
// so each range and rounding rule meets its own member; side being optional lets the cases leave
// it out.
struct Sample {
  float f = 0;
  double d = 0;
  std::uint32_t u = 0;
  std::int64_t i = 0;
  std::optional<Side> side;
};

}  // namespace

template <>
struct Variants<Side> {
  // The wanted-kind text that type refusals name after "expected".
  static constexpr std::string_view expected = "a side";
  static constexpr const auto& words = kSides;
};
template <>
struct Record<Sample> : RecordDefaults {
  static constexpr std::string_view name = "Sample";
  // The order here is the order the unknown-field refusal lists the names in, as RefusalTexts
  // pins.
  static constexpr auto fields =
      std::tuple{field("f", &Sample::f), field("d", &Sample::d), field("u", &Sample::u),
                 field("i", &Sample::i), field("side", &Sample::side)};
  // With Refuse, a key not listed above, such as "x", fails the whole read.
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
};

namespace {

// The outcome of one path: the members' bits, or the refusal without its position.
std::string outcome(bool ok, const Sample& s, std::string error) {
  if (!ok) {
    // rfind takes the last " at line ", so everything from it on is dropped; a message without it
    // is kept whole.
    const std::size_t at = error.rfind(" at line ");
    return at == std::string::npos ? error : error.substr(0, at);
  }
  // Bit patterns rather than decimals, since std::to_string prints a float to six decimals and
  // would hide -0.0 against 0.0 or a one-ulp difference.
  return std::to_string(std::bit_cast<std::uint32_t>(s.f)) + " " +
         std::to_string(std::bit_cast<std::uint64_t>(s.d)) + " " + std::to_string(s.u) + " " +
         std::to_string(s.i) + " " + (s.side ? std::string(kSides.word(*s.side)) : "-");
}

std::string by_text(const std::string& text) {
  auto r = read_typed<Sample>(text);
  // On refusal the Sample argument is a default one that outcome never reads.
  return r.ok() ? outcome(true, r.value(), {}) : outcome(false, {}, r.error().message());
}

std::string by_value(const std::string& text) {
  auto doc = parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  Sample s;
  std::string error;
  // from_value fills s in place and writes the refusal into error, returning false.
  const bool ok = from_value(doc.value().root(), s, error);
  return outcome(ok, s, error);
}

// Both paths read every member alike and refuse with the same text.
TEST(JsonTypedPaths, AgreeOnEveryMember) {
  // Zeros for the other required members, so in the first six cases only f varies.
  const std::string base = R"("d":0,"u":0,"i":0)";
  // Float rounding edges, a row of extremes (u at 2^32-1, i at -2^63, d above 2^53), u out of
  // range, negative or written 1.0, i one past its maximum, wrong types, an unknown variant, a
  // missing member, an unknown key and non-object roots.
  const std::string cases[] = {
      R"({"f":1152921573326323713,)" + base + "}",
      R"({"f":-1152921573326323713,)" + base + "}",
      R"({"f":18446744073709551615,)" + base + "}",
      R"({"f":16777217,)" + base + "}",
      R"({"f":1e39,)" + base + "}",
      R"({"f":-0.0,)" + base + "}",
      R"({"f":0.1,"d":9007199254740993,"u":4294967295,"i":-9223372036854775808,"side":"right"})",
      R"({"f":1,"d":0,"u":4294967296,"i":0})",
      R"({"f":1,"d":0,"u":-1,"i":0})",
      R"({"f":1,"d":0,"u":1.0,"i":0})",
      R"({"f":1,"d":0,"u":1,"i":9223372036854775808})",
      R"({"f":"1","d":0,"u":1,"i":0})",
      R"({"f":1,"d":0,"u":1,"i":0,"side":"up"})",
      R"({"f":1,"d":0,"u":1,"i":0,"side":1})",
      R"({"f":1,"d":0,"u":1})",
      R"({"f":1,"d":0,"u":1,"i":0,"x":1})",
      R"([1,2,3,4,null])",
      R"([1,2])",
      R"(true)",
  };
  // Only agreement is required here, whatever the outcome.
  for (const std::string& text : cases) EXPECT_EQ(by_text(text), by_value(text)) << text;
}

// An integer literal for a binary32 member rounds once, to nearest. 2^60 + 2^36 + 1 lies just
// above the midpoint between the floats 2^60 and 2^60 + 2^37; through a double it would land on
// the midpoint first and then round to even, 2^60.
TEST(JsonTypedPaths, IntegerLiteralForFloatRoundsOnce) {
  struct Case {
    const char* literal;
    float want;
  };
  // 2^60 is 1152921504606846976 and 2^60 + 2^37 is 1152921642045800448; 16777217 is 2^24 + 1,
  // exactly between 2^24 and 2^24 + 2, so to even gives 2^24; 2^64 - 1 rounds up to 2^64.
  const Case cases[] = {
      {"1152921573326323713", 1152921642045800448.0f},
      {"-1152921573326323713", -1152921642045800448.0f},
      {"1152921573326323712", 1152921504606846976.0f},  // the midpoint itself: to even
      {"16777217", 16777216.0f},
      {"18446744073709551615", 18446744073709551616.0f},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"f":)") + c.literal + R"(,"d":0,"u":0,"i":0})";
    const auto r = read_typed<Sample>(text);
    ASSERT_TRUE(r.ok()) << text;
    // Compared by bits so the exact float, not a near one, must come out.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.value().f), std::bit_cast<std::uint32_t>(c.want))
        << c.literal;
    EXPECT_EQ(by_value(text), by_text(text));
  }
}

TEST(JsonTypedPaths, RefusalTexts) {
  EXPECT_EQ(by_text(R"({"f":1,"d":0,"u":1,"i":0,"side":"up"})"),
            "unknown variant `up`, expected `left` or `right`");
  // A fractional u is a type refusal while -1 is a value refusal: an integer, but out of u32's
  // range.
  EXPECT_EQ(by_text(R"({"f":1,"d":0,"u":1.5,"i":0})"),
            "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(by_text(R"({"f":1,"d":0,"u":-1,"i":0})"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(by_text(R"({"f":1,"d":0,"u":1,"i":0,"x":1})"),
            "unknown field `x`, expected one of `f`, `d`, `u`, `i`, `side`");
}

}  // namespace
}  // namespace om::json
