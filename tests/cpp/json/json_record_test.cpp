/*
 * Checks read_typed<T>, which reads JSON straight into C++ structs described by Record<T>
 * specializations. Each gives a name for messages and the fields with their keys in declared
 * order, and may also set the accepted forms and how unknown keys are handled. A Variants<Mode>
 * word table maps strings to an enum. A record is read from an object by key or, unless it is
 * ObjectOnly, from an array by position. The tests pin exact refusal texts and positions, repeat
 * handling, absent and null optional or Defaulted fields, and which members count toward the depth
 * limit.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "core/word_table.h"
#include "json/json_record.h"

namespace om::json {
namespace {

// Three required numbers followed by two optional members; the tests show that an array form may
// stop after the three required ones.
struct Aggregates {
  double area;
  double mean;
  double peak;
  std::optional<double> total;
  std::optional<std::array<double, 5>> percentiles;
};
struct ResponseAggregates {
  Map<Aggregates> buildings;
};
// Eight fields. The OwnedValue members keep arbitrary JSON, and the optional ones may be left out
// in either form.
struct Response {
  Map<OwnedValue> surfaces;
  ResponseAggregates aggregates;
  double min_legend;
  double max_legend;
  std::uint64_t sensor_count;
  std::optional<OwnedValue> layout_hash;
  std::optional<OwnedValue> geometry_hashes;
  std::optional<OwnedValue> synth_params;
};
// Record<Strict> allows only the object form and refuses unknown keys, so this struct exercises
// both refusals.
struct Strict {
  std::uint32_t a;
  bool b;
};
enum class Mode { Facade, Roof };
struct Job {
  Mode mode;
  std::vector<float> values;
  std::optional<std::string> name;
};
// An optional member between the required ones: an array form that ends before it names the
// number of elements given.
struct Sized {
  std::string name;
  Defaulted<std::vector<std::string>> tags;
  Usize size;
  std::optional<Tuple<Usize, 2>> span;
};

}  // namespace

// These specializations sit in om::json itself, outside the unnamed namespace, because an explicit
// specialization must be declared in a namespace that encloses the template.
template <>
struct Record<Sized> : RecordDefaults {
  static constexpr std::string_view name = "Sized";
  // Field order is also the order of the array form: ["a",[],5,[3,4]] sets name, tags, size and
  // span in turn.
  static constexpr auto fields =
      std::tuple{field("name", &Sized::name), field("tags", &Sized::tags),
                 field("size", &Sized::size), field("span", &Sized::span)};
};

template <>
struct Record<Aggregates> : RecordDefaults {
  static constexpr std::string_view name = "SurfaceAggregates";
  static constexpr auto fields = std::tuple{
      field("area", &Aggregates::area), field("mean", &Aggregates::mean),
      field("peak", &Aggregates::peak), field("total", &Aggregates::total),
      field("percentiles", &Aggregates::percentiles)};
};
template <>
struct Record<ResponseAggregates> : RecordDefaults {
  static constexpr std::string_view name = "SurfaceResponseAggregates";
  static constexpr auto fields = std::tuple{field("buildings", &ResponseAggregates::buildings)};
};
template <>
struct Record<Response> : RecordDefaults {
  static constexpr std::string_view name = "SurfaceModelResponse";
  // Keys differ from member names (min-legend for min_legend), and messages call the type
  // SurfaceModelResponse.
  static constexpr auto fields = std::tuple{
      field("surfaces", &Response::surfaces),
      field("aggregates", &Response::aggregates),
      field("min-legend", &Response::min_legend),
      field("max-legend", &Response::max_legend),
      field("sensor-count", &Response::sensor_count),
      field("sensor-layout-hash", &Response::layout_hash),
      field("geometry-hashes", &Response::geometry_hashes),
      field("synth-params", &Response::synth_params)};
};
template <>
struct Record<Strict> : RecordDefaults {
  static constexpr std::string_view name = "Strict";
  static constexpr auto fields = std::tuple{field("a", &Strict::a), field("b", &Strict::b)};
  static constexpr RecordForms forms = RecordForms::ObjectOnly;
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
};
template <>
struct Variants<Mode> {
  static constexpr std::string_view expected = "a surface mode";
  // A non-string value is refused with the expected text. A string that matches no word gets a
  // message listing the words, as in "unknown variant `wall`, expected `facade` or `roof`".
  static constexpr auto words = om::make_word_table<Mode>(
      "invalid mode '{0}'", {{Mode::Facade, "facade"}, {Mode::Roof, "roof"}});
};
template <>
struct Record<Job> : RecordDefaults {
  static constexpr std::string_view name = "Job";
  static constexpr auto fields = std::tuple{field("mode", &Job::mode), field("values", &Job::values),
                                            field("name", &Job::name)};
};

namespace {

template <class T>
std::string error_of(std::string_view text) {
  auto r = read_typed<T>(text);
  return r.ok() ? std::string("ok") : r.error().message();
}

// "{message} at line 1 column {n}" where n is the offset just after the first `after` in
// `text` (or at it, when `at_start`).
std::string at(std::string_view message, std::string_view text, std::string_view after,
               bool at_start = false) {
  // Only the first occurrence counts, so `after` must be chosen to hit the intended spot. For
  // example, in {"sensor-count":-1} the -1 starts at offset 16, so the message ends at column 18.
  const std::size_t p = text.find(after);
  EXPECT_NE(p, std::string_view::npos) << after;
  const std::size_t column = at_start ? p : p + after.size();
  return std::string(message) + " at line 1 column " + std::to_string(column);
}

const char* const kAggregates = R"("aggregates":{"buildings":{}})";

// Builds a Response object whose required fields are all valid, and splices the given members in
// after sensor-count; those members must start with a comma.
std::string response(std::string_view members) {
  return std::string(R"({"surfaces":{},)") + kAggregates +
         R"(,"min-legend":0,"max-legend":1,"sensor-count":3)" + std::string(members) + "}";
}

TEST(JsonRecord, RefusalTextsAndPositions) {
  struct Case {
    std::string text;
    std::string message;
  };
  std::string t1 = R"({"min-legend":null})";
  std::string t2 = R"({"sensor-count":-1})";
  std::string t3 = R"({"sensor-count":5.0})";
  std::string t4 = R"({"surfaces":[]})";
  std::string t5 = R"({"min-legend":"a\"b"})";
  std::string t6 = R"({"aggregates":{}})";
  std::string t7 = R"([{},{"buildings":{}},0,1])";
  // t4 points at the start of '[', because a wrong container type is refused before the value is
  // read. t6 points just after the inner {}, where the missing key becomes known. t7 has 4 of 8
  // elements and is refused at its closing ']'. "{}" names surfaces, the first declared field. The
  // final case is refused at the 'x', one byte past the space.
  const Case cases[] = {
      {t1, at("invalid type: null, expected f64", t1, "null")},
      {t2, at("invalid value: integer `-1`, expected u64", t2, "-1")},
      {t3, at("invalid type: floating point `5.0`, expected u64", t3, "5.0")},
      {t4, at("invalid type: sequence, expected a map", t4, "[", true)},
      {t5, at("invalid type: string \"a\\\"b\", expected f64", t5, "\"a\\\"b\"")},
      {t6, at("missing field `buildings`", t6, "{}")},
      {t7, at("invalid length 4, expected struct SurfaceModelResponse with 8 elements", t7, "]")},
      {"5", "invalid type: integer `5`, expected struct SurfaceModelResponse at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `surfaces` at line 1 column 2"},
      {response("") + " x", "trailing characters at line 1 column " +
                                std::to_string(response("").size() + 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of<Response>(c.text), c.message) << c.text;
}

TEST(JsonRecord, AggregatesRules) {
  const std::string base = R"({"area":1,"mean":2,"peak":3)";
  // six has one percentile too many and is refused as trailing characters at the sixth element;
  // four is refused at its ']' for having too few.
  const std::string six = base + R"(,"percentiles":[1,2,3,4,5,6]})";
  const std::string four = base + R"(,"percentiles":[1,2,3,4]})";
  // The second key is followed by a space so that find picks it and not the first "area":. The
  // duplicate is reported after that space, before the colon.
  const std::string dup = R"({"area":1,"area" :2})";
  // The unknown member "x" is skipped without refusing its out-of-range 1e400, and reading goes on
  // to report the missing area at the closing brace.
  const std::string missing = R"({"mean":1, "x": [[[[[[1e400]]]]]]})";
  EXPECT_EQ(error_of<Aggregates>(six), at("trailing characters", six, "6"));
  EXPECT_EQ(error_of<Aggregates>(four), at("invalid length 4, expected an array of length 5", four, "]"));
  EXPECT_EQ(error_of<Aggregates>(dup), at("duplicate field `area`", dup, "\"area\" "));
  EXPECT_EQ(error_of<Aggregates>(missing), at("missing field `area`", missing, "}"));
  // An array form needs at least the three required fields. The message still states all 5
  // elements and points just after the ']'.
  EXPECT_EQ(error_of<Aggregates>("[1,2]"),
            "invalid length 2, expected struct SurfaceAggregates with 5 elements at line 1 column 5");
  EXPECT_EQ(error_of<Aggregates>("[1,2,3,]"), "trailing comma at line 1 column 8");
  // null fills the optional total and percentiles; the sixth element, 7 at offset 17, is then
  // refused at column 18.
  EXPECT_EQ(error_of<Aggregates>("[1,2,3,null,null,7]"),
            "trailing characters at line 1 column 18");

  // An explicit null leaves an optional empty rather than being refused.
  auto full = read_typed<Aggregates>(base + R"(,"total":null,"percentiles":[1,2,3,4,5]})");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_FALSE(full.value().total.has_value());
  EXPECT_EQ((*full.value().percentiles)[4], 5.0);
  auto array_form = read_typed<Aggregates>("[1, 2, 3.5]");
  ASSERT_TRUE(array_form.ok());
  EXPECT_EQ(array_form.value().peak, 3.5);
  EXPECT_FALSE(array_form.value().percentiles.has_value());
}

TEST(JsonRecord, WholeResponse) {
  // Repeated keys keep the first position and the last value at every level. s1 stays first and
  // holds [true]. buildings keeps one "b", whose last value, the object form, replaces the array
  // [1,2,3]. aggregates is given in its array form, and the key "unknown" is accepted.
  const std::string doc = R"({"surfaces":{"s1":{"origin":[0,0,0]},"s2":1,"s1":[true]},)"
                          R"("aggregates":[{"b":[1,2,3],"b":{"area":4,"mean":5,"peak":6}}],)"
                          R"("min-legend":-1,"max-legend":1e3,"sensor-count":18446744073709551615,)"
                          R"("synth-params":{"mode":"facade","nested":[[1]]},"unknown":{"deep":[[[[]]]]}})";
  auto r = read_typed<Response>(doc);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Response& v = r.value();
  ASSERT_EQ(v.surfaces.entries.size(), 2u);
  EXPECT_EQ(v.surfaces.entries[0].first, "s1");
  EXPECT_EQ(v.surfaces.entries[0].second.value().raw(), "[true]");
  const auto& buildings = v.aggregates.buildings.entries;
  ASSERT_EQ(buildings.size(), 1u);
  EXPECT_EQ(buildings[0].second.area, 4.0);
  EXPECT_EQ(v.min_legend, -1.0);
  EXPECT_EQ(v.max_legend, 1000.0);
  EXPECT_EQ(v.sensor_count, 18446744073709551615u);
  EXPECT_FALSE(v.layout_hash.has_value());
  ASSERT_TRUE(v.synth_params.has_value());
  EXPECT_EQ(v.synth_params->value().find("mode")->as_string(), "facade");

  // Five elements cover the required fields, so the remaining optional members are absent.
  auto five = read_typed<Response>(R"([{}, {"buildings": {}}, 0, 1, 7])");
  ASSERT_TRUE(five.ok()) << five.error().message();
  EXPECT_EQ(five.value().sensor_count, 7u);
}

TEST(JsonRecord, DepthLimitCountsKnownMembersOnly) {
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  // An unknown member is only checked for well-formedness.
  EXPECT_EQ(error_of<Aggregates>(R"({"area":1,"mean":2,"peak":3,"x":)" + deep + "}"), "ok");
  // A generic member is built, so its depth counts from the record's own level.
  const std::string doc = response(R"(,"synth-params":)" + deep);
  // The record object is one level, so the 127th '[' is the 128th level. That bracket sits at
  // offset doc.find('[') + 126 and is refused at the next column.
  EXPECT_EQ(error_of<Response>(doc),
            "recursion limit exceeded at line 1 column " +
                std::to_string(doc.find('[') + 127));
}

TEST(JsonRecord, OtherValueTypes) {
  EXPECT_EQ(error_of<Strict>(R"({"a":1,"b":true})"), "ok");
  // 4294967296 is 2^32, one past the u32 range; column 15 is just after its ten digits.
  EXPECT_EQ(error_of<Strict>(R"({"a":4294967296,"b":true})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 15");
  EXPECT_EQ(error_of<Strict>(R"({"a":1,"b":1})"),
            "invalid type: integer `1`, expected a boolean at line 1 column 12");
  EXPECT_EQ(error_of<Strict>(R"({"a":1,"c":1})"),
            "unknown field `c`, expected `a` or `b` at line 1 column 10");
  // With ObjectOnly the array is refused before any of it is read, so the position is column 0,
  // before the '['.
  EXPECT_EQ(error_of<Strict>("[1,true]"),
            "invalid type: sequence, expected struct Strict at line 1 column 0");
  EXPECT_EQ(error_of<Strict>(R"({"a":{}})"),
            "invalid type: map, expected u32 at line 1 column 5");

  EXPECT_EQ(error_of<Job>(R"({"mode":"roof","values":[1,null]})"),
            "invalid type: null, expected f32 at line 1 column 31");
  EXPECT_EQ(error_of<Job>(R"({"mode":"wall","values":[]})"),
            "unknown variant `wall`, expected `facade` or `roof` at line 1 column 14");
  EXPECT_EQ(error_of<Job>(R"({"mode":1,"values":[]})"),
            "invalid type: integer `1`, expected a surface mode at line 1 column 9");
  EXPECT_EQ(error_of<Job>(R"({"mode":"roof","values":{}})"),
            "invalid type: map, expected a sequence at line 1 column 24");
  // 1e39 exceeds the f32 range and reads as infinity rather than being refused; the name's escape
  // decodes to UTF-8.
  auto job = read_typed<Job>(R"({"mode":"roof","values":[1e39, -2.5],"name":"n\u00e9"})");
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job.value().mode, Mode::Roof);
  EXPECT_TRUE(std::isinf(job.value().values[0]));
  EXPECT_EQ(job.value().values[1], -2.5f);
  EXPECT_EQ(*job.value().name, "n\xC3\xA9");
}

}  // namespace
}  // namespace om::json

namespace om::json {
namespace {

TEST(JsonRecord, UsizeTupleAndArrayLengthTexts) {
  struct Case {
    std::string text, message;
  };
  // A literal past u64 reads as a double, so usize refuses it as floating point, printed as the
  // shortest text that rounds to it, 1.8446744073709552e19; its column is 12 + 7 + 20 = 39. A span
  // needs exactly two elements: one element is an invalid length, and a third is trailing
  // characters.
  const Case cases[] = {
      {R"({"name":"a","size":-1})", "invalid value: integer `-1`, expected usize at line 1 column 21"},
      {R"({"name":"a","size":1.0})", "invalid type: floating point `1.0`, expected usize at line 1 column 22"},
      {R"({"name":"a","size":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected usize at line 1 column 39"},
      {R"({"name":"a","size":"5"})", "invalid type: string \"5\", expected usize at line 1 column 22"},
      {R"({"name":"a","size":1,"span":{"start":0}})",
       "invalid type: map, expected a tuple of size 2 at line 1 column 28"},
      {R"({"name":"a","size":1,"span":[5]})", "invalid length 1, expected a tuple of size 2 at line 1 column 31"},
      {R"({"name":"a","size":1,"span":[1,2,3]})", "trailing characters at line 1 column 34"},
      {R"(["a"])", "invalid length 1, expected struct Sized with 4 elements at line 1 column 5"},
      {R"(["a",[]])", "invalid length 2, expected struct Sized with 4 elements at line 1 column 8"},
  };
  for (const Case& c : cases) {
    auto r = read_typed<Sized>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  auto top = read_typed<Sized>(R"(["a",null,18446744073709551615,[3,4]])");
  EXPECT_FALSE(top.ok());  // the tags default only when absent, never null
  // 18446744073709551615, the u64 maximum, fits in usize, and [3,4] fills both span items.
  auto ok = read_typed<Sized>(R"(["a",[],18446744073709551615,[3,4]])");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok.value().size.value, 18446744073709551615u);
  EXPECT_EQ(ok.value().span->items[1].value, 4u);
  // Object keys may come in any order. An absent tags field takes its empty default, and a null
  // span leaves the optional empty.
  auto absent = read_typed<Sized>(R"({"size":0,"name":"b","span":null})");
  ASSERT_TRUE(absent.ok());
  EXPECT_TRUE(absent.value().tags.value.empty());
  EXPECT_FALSE(absent.value().span.has_value());
}

}  // namespace
}  // namespace om::json
