/*
 * Checks from_value, which converts a parsed Value into C++ types and into records described by
 * Record specialisations, against fixed refusal texts and against read_typed, which parses text
 * straight into a type. Each Record gives a name and its fields as key and member pointer, and may
 * narrow the accepted forms or refuse unknown keys. The defaults from RecordDefaults accept both
 * objects and arrays and skip unknown keys. convert parses the text, converts it into a fresh
 * value and returns "ok" or the refusal text. The last test covers Lenient, which turns a member's
 * failed conversion into an absent value.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "json/compact_record_writer.h"
#include "json/json_from_value.h"
#include "json/json_lenient.h"
#include "json/json_reader.h"

namespace om::json {
namespace {

// Pair needs a, while b may be left out in either the object or the array form.
struct Pair {
  std::uint32_t a;
  std::optional<std::string> b;
};
struct Closed {
  bool on;
};
// pair is Lenient: a pair that fails to convert is left empty instead of refusing the whole Echo.
struct Echo {
  std::uint64_t n;
  Lenient<Pair> pair;
};
struct Held {
  Defaulted<Map<std::string>> names;
  Defaulted<std::vector<std::uint64_t>> counts;
};

}  // namespace

template <>
struct Record<Pair> : RecordDefaults {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields = std::tuple{field("a", &Pair::a), field("b", &Pair::b)};
};
template <>
struct Record<Closed> : RecordDefaults {
  static constexpr std::string_view name = "Closed";
  static constexpr auto fields = std::tuple{field("on", &Closed::on)};
  // Only the object form is read, so [true] is refused by type before any field is tried.
  static constexpr RecordForms forms = RecordForms::ObjectOnly;
  // An unknown key is refused, and the message lists the expected fields.
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
};
template <>
struct Record<Echo> : RecordDefaults {
  static constexpr std::string_view name = "Echo";
  static constexpr auto fields = std::tuple{field("n", &Echo::n), field("pair", &Echo::pair)};
};

template <>
struct Record<Held> : RecordDefaults {
  static constexpr std::string_view name = "Held";
  static constexpr auto fields =
      std::tuple{field("names", &Held::names), field("counts", &Held::counts)};
};

namespace {

// "ok" or the conversion's refusal text.
template <class T>
std::string convert(std::string_view text, T* out = nullptr) {
  auto doc = parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  T v{};
  std::string error;
  // out is written only on success and is replaced whole, so a member the new text lacks is not
  // carried over from an earlier conversion.
  if (!from_value(doc.value().root(), v, error)) return error;
  if (out) *out = std::move(v);
  return "ok";
}

TEST(JsonFromValue, RefusalTexts) {
  EXPECT_EQ(convert<double>("null"), "invalid type: null, expected f64");
  EXPECT_EQ(convert<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(convert<std::uint64_t>("5.0"), "invalid type: floating point `5.0`, expected u64");
  // -0 is read as a floating-point value, shown as -0.0, so it is refused by type rather than by
  // range.
  EXPECT_EQ(convert<std::uint64_t>("-0"), "invalid type: floating point `-0.0`, expected u64");
  EXPECT_EQ(convert<std::uint32_t>("4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(convert<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(convert<bool>("\"t\\n\""), "invalid type: string \"t\\n\", expected a boolean");
  EXPECT_EQ(convert<std::string>("[1]"), "invalid type: sequence, expected a string");
  EXPECT_EQ(convert<std::string_view>("5"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(convert<std::vector<float>>("{}"), "invalid type: map, expected a sequence");
  // Too few elements and too many elements give different messages.
  EXPECT_EQ((convert<std::array<double, 3>>("[1,2]")),
            "invalid length 2, expected an array of length 3");
  EXPECT_EQ((convert<std::array<double, 3>>("[1,2,3,4]")),
            "invalid length 4, expected 3 elements in sequence");
  // Elements are judged before the length.
  EXPECT_EQ((convert<std::array<double, 3>>("[true]")),
            "invalid type: boolean `true`, expected f64");
  EXPECT_EQ(convert<Pair>("{\"b\":\"x\"}"), "missing field `a`");
  EXPECT_EQ(convert<Pair>("[]"), "invalid length 0, expected struct Pair with 2 elements");
  // Three elements for two fields are refused even though the extra element is well formed.
  EXPECT_EQ(convert<Pair>("[1,null,3]"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(convert<Pair>("1e3"), "invalid type: floating point `1000.0`, expected struct Pair");
  EXPECT_EQ(convert<Closed>("[true]"), "invalid type: sequence, expected struct Closed");
  EXPECT_EQ(convert<Closed>("{\"on\":true,\"off\":1}"), "unknown field `off`, expected `on`");
}

TEST(JsonFromValue, Conversions) {
  Pair p{};
  // A repeated key keeps the value read last, and the unknown z is skipped whatever it holds.
  EXPECT_EQ(convert<Pair>(R"({"b":"x","a":1,"a":2,"z":[[]]})", &p), "ok");
  EXPECT_EQ(p.a, 2u);  // the value read last
  EXPECT_EQ(p.b, "x");
  // The array form fills fields in order. b, left out, is empty because the conversion started
  // from a fresh Pair.
  EXPECT_EQ(convert<Pair>("[7]", &p), "ok");
  EXPECT_EQ(p.a, 7u);
  EXPECT_FALSE(p.b.has_value());

  // An integer goes to a float in one rounding: through a double, 2^60 + 2^36 + 1 would lose its
  // last bit first and then tie down to 2^60.
  float f = 0;
  // At 2^60 a float's step is 2^37, so the extra 2^36 + 1 is just over half a step and rounds up.
  EXPECT_EQ(convert<float>("1152921573326323713", &f), "ok");
  EXPECT_EQ(f, std::ldexp(1.0f, 60) + std::ldexp(1.0f, 37));
  // A value past float range becomes negative infinity, not a refusal.
  EXPECT_EQ(convert<float>("-1e300", &f), "ok");
  EXPECT_TRUE(std::isinf(f) && f < 0);
  double d = 0;
  // 2^64 - 1 has no double, so the nearest one, 2^64, is taken.
  EXPECT_EQ(convert<double>("18446744073709551615", &d), "ok");
  EXPECT_EQ(d, 18446744073709551616.0);
}

// Maps and defaulted members read from a value as the text reader reads them: the same values,
// the same refusal texts (the value reader's carry no position).
TEST(JsonFromValue, MapsAndDefaultedAgreeWithTheTextReader) {
  const char* cases[] = {
      R"({})",
      R"({"names":{"b":"1","a":"2","b":"3"},"counts":[1,2]})",
      R"({"counts":[]})",
      R"({"names":null})",
      R"({"counts":null})",
      R"({"names":{"a":5}})",
      R"({"names":[]})",
      R"({"counts":[-1]})",
      R"({"counts":[1.0]})",
      R"([{"a":"x"}])",
      R"([{"a":"x"},[3],7])",
  };
  for (const char* text : cases) {
    // read_typed parses the text straight into Held, and its result is the reference.
    const auto typed = read_typed<Held>(text);
    Held h{};
    const std::string got = convert<Held>(text, &h);
    if (!typed.ok()) {
      const std::string want(typed.error().text());
      // The text reader meets an element past the fields as trailing characters.
      if (want == "trailing characters") {
        EXPECT_EQ(got, "invalid length 3, expected fewer elements in array") << text;
      } else {
        EXPECT_EQ(got, want) << text;
      }
      continue;
    }
    ASSERT_EQ(got, "ok") << text;
    EXPECT_EQ(h.names.value.entries, typed.value().names.value.entries) << text;
    EXPECT_EQ(h.counts.value, typed.value().counts.value) << text;
  }
  Held h{};
  // Map keeps each key where it first appeared, with the value read last: b stays ahead of a and
  // holds 3.
  ASSERT_EQ(convert<Held>(R"({"names":{"b":"1","a":"2","b":"3"}})", &h), "ok");
  const std::vector<std::pair<std::string, std::string>> first_seen_last_value = {{"b", "3"},
                                                                                  {"a", "2"}};
  EXPECT_EQ(h.names.value.entries, first_seen_last_value);
}

TEST(JsonLenient, DegradesOnlyTheMember) {
  auto echo = [](std::string_view text) -> std::string {
    auto r = read_typed<Echo>(text);
    if (!r.ok()) return r.error().message();
    std::string out;
    append_compact(out, r.value().pair.value);
    return out;
  };
  EXPECT_EQ(echo(R"({"n":1,"pair":{"a":3,"b":"x"}})"), R"({"a":3,"b":"x"})");
  EXPECT_EQ(echo(R"({"n":1,"pair":{"a":3}})"), R"({"a":3})");
  EXPECT_EQ(echo(R"({"n":1})"), "null");
  EXPECT_EQ(echo(R"({"n":1,"pair":null})"), "null");
  // -3 does not fit the u32 a, and three elements are too many for Pair. Both leave pair empty,
  // which is written as null.
  EXPECT_EQ(echo(R"({"n":1,"pair":{"a":-3}})"), "null");
  EXPECT_EQ(echo(R"({"n":1,"pair":[3,"y",null]})"), "null");
  EXPECT_EQ(echo(R"({"n":1,"pair":[3,"y"]})"), R"({"a":3,"b":"y"})");
  // The value itself is still read strictly, and the member is still a member.
  EXPECT_EQ(echo(R"({"n":1,"pair":[1,]})"), "trailing comma at line 1 column 18");
  EXPECT_EQ(echo(R"({"n":1,"pair":1,"pair":2})"), "duplicate field `pair` at line 1 column 22");
  EXPECT_EQ(echo(R"({"pair":{}})"), "missing field `n` at line 1 column 11");
  // In array form, Echo takes 1 as n, and the absent pair is written as null.
  EXPECT_EQ(echo(R"([1])"), "null");
}

}  // namespace
}  // namespace om::json
