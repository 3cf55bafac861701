/*
 * Checks how a registry visual config written in JSON becomes a colormap and a value range.
 * parse_visual_config validates the text and fills a VisualConfig. registry_colormap then builds
 * the map and its vmin/vmax from that config, and from the grid values when the config has no
 * steps. registry_fixed_range reads a range from numeric steps alone. The tables pin down the
 * exact refusal messages, which check wins when several fail, the kinds of steps, binned versus
 * linear interpolation, and how ranges are derived.
 */
#include "raster/registry_cmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>


namespace om::raster {
namespace {

// An empty optional means success, with out filled.
std::optional<RegistryConfigError> parse(std::string_view text, VisualConfig& out) {
  return parse_visual_config(text, out);
}

// Returns the refusal message, or "ok" when the text parses.
std::string error_of(std::string_view text) {
  VisualConfig c;
  auto e = parse(text, c);
  return e ? e->message() : std::string("ok");
}

// Builds a JSON array of n valid colour triples, with a two-element entry at bad_at, so a
// malformed entry can sit inside a long list.
std::string colours(int n, int bad_at = -1) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += i == bad_at ? "[1,2]" : "[1,2,3]";
  }
  s += ']';
  return s;
}

TEST(ParseVisualConfig, RefusalsInOrder) {
  const std::string u = "registry config unusable: ";
  struct Case { std::string text, message; };
  // Checks run in this order: object, presence of colors, its type, each entry, then the count. So
  // 257 good entries give the count message, while 300 entries with a bad one at index 9 give the
  // entry message. Entries must be whole numbers, so 12.5, -1, 256 and the string "12" all fail.
  // For steps the first element fixes the kind: ["a",1] fails as strings, while [1,"a"] and [null]
  // fail as numbers.
  const Case cases[] = {
      {"[1]", u + "config must be a JSON object"},
      {R"({"steps":[1]})", u + "config has no `colors`"},
      {R"({"colors":{}})", u + "`colors` must be an array of RGB triples"},
      {R"({"colors":[[0,0,0],[1,2]]})", u + "`colors` entries must be [r, g, b] whole numbers in 0..=255"},
      {R"({"colors":[[0,0,12.5]]})", u + "`colors` entries must be [r, g, b] whole numbers in 0..=255"},
      {R"({"colors":[[0,-1,0]]})", u + "`colors` entries must be [r, g, b] whole numbers in 0..=255"},
      {R"({"colors":[[0,256,0]]})", u + "`colors` entries must be [r, g, b] whole numbers in 0..=255"},
      {R"({"colors":[[0,"12",0]]})", u + "`colors` entries must be [r, g, b] whole numbers in 0..=255"},
      {R"({"colors":[]})", u + "`colors` must hold between 1 and 256 entries"},
      {"{\"colors\":" + colours(257) + "}", u + "`colors` must hold between 1 and 256 entries"},
      {"{\"colors\":" + colours(300, 9) + "}", u + "`colors` entries must be [r, g, b] whole numbers in 0..=255"},
      {R"({"colors":[[0,0,0]],"steps":{}})", u + "`steps` must be an array or null"},
      {R"({"colors":[[0,0,0]],"steps":["a",1]})",
       u + "`steps` mixes strings and non-strings; the reference would fail on the same input"},
      {R"({"colors":[[0,0,0]],"steps":[1,"a"]})",
       u + "`steps` mixes numbers and non-numbers; the reference would fail on the same input"},
      {R"({"colors":[[0,0,0]],"steps":[null]})",
       u + "`steps` mixes numbers and non-numbers; the reference would fail on the same input"},
      {R"({"colors":[[0,0,0]],"steps":[1,2]})", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
  // The parser reports the end of input at column 12, the last character of the 12-character text.
  EXPECT_EQ(error_of("{\"colors\": ["), "registry config is not valid JSON: "
                                        "EOF while parsing a list at line 1 column 12");
}

TEST(ParseVisualConfig, ReadsEntry) {
  VisualConfig c;
  // Unknown keys are ignored, a whole float such as 255.0 is accepted, and a fourth element is
  // dropped without being checked.
  ASSERT_FALSE(parse(R"({"colors":[[0,0,0],[255,255,255.0,0.5]],"other":1})", c));
  ASSERT_EQ(c.colors.size(), 2u);
  EXPECT_EQ(c.colors[1], (Rgb{255, 255, 255}));
  EXPECT_EQ(c.steps.kind, VisualSteps::Kind::Absent);
  EXPECT_FALSE(c.binned);
  // An empty steps array reads as Absent, and the flag stays false here despite "Binned"; only the
  // next call, with two string steps and lowercase "binned", sets it.
  ASSERT_FALSE(parse(R"({"colors":[[0,0,0]],"steps":[],"colorInterpolation":"Binned"})", c));
  EXPECT_EQ(c.steps.kind, VisualSteps::Kind::Absent);
  EXPECT_FALSE(c.binned);
  ASSERT_FALSE(parse(R"({"colors":[[0,0,0]],"steps":["A","B"],"colorInterpolation":"binned"})", c));
  EXPECT_EQ(c.steps.kind, VisualSteps::Kind::Strings);
  EXPECT_EQ(c.steps.count(), 2u);
  EXPECT_TRUE(c.binned);
  ASSERT_FALSE(parse(R"({"colors":[[0,0,0]],"steps":[30,-1e3,20]})", c));
  // Numeric steps keep their given order and are not sorted.
  EXPECT_EQ(c.steps.numbers, (std::vector<double>{30, -1000, 20}));
}

// Parses and builds in one go; either step failing is a test failure, and the built map is
// returned anyway.
RegistryColormap build(std::string_view text, const std::vector<float>& values) {
  VisualConfig c;
  EXPECT_FALSE(parse(text, c)) << text;
  RegistryColormap out;
  const auto e = registry_colormap(c, values, out);
  EXPECT_FALSE(e) << (e ? e->message() : "");
  return out;
}

TEST(RegistryColormap, WindClassesAreBinnedClasses) {
  // Seven string steps with seven colours, binned, where colour i has red 10 * i.
  std::string text = R"({"steps":["A","B","C","D","E","S","S20"],"colorInterpolation":"binned","colors":[)";
  for (int i = 0; i < 7; ++i) {
    if (i) text += ',';
    text += '[';
    text += std::to_string(10 * i);
    text += ",1,2]";
  }
  text += "]}";
  const RegistryColormap m = build(text, {});
  for (int k = 0; k < 7; ++k)
    EXPECT_EQ(colormap_sample(m.cmap, float(k), m.vmin, m.vmax), (Rgba{std::uint8_t(10 * k), 1, 2, 200}));
  // No-data keeps the first colour's RGB, but at alpha 0.
  EXPECT_EQ(colormap_sample(m.cmap, NAN, m.vmin, m.vmax), (Rgba{0, 1, 2, 0}));
}

TEST(RegistryColormap, Ranges) {
  const char* free_entry = R"({"colors":[[0,0,0],[255,255,255]]})";
  std::vector<float> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(float(i));
  struct Case { const char* text; std::vector<float> values; double vmin, vmax; };
  const Case cases[] = {
      {free_entry, {7, NAN, 7}, 7, 8},
      {free_entry, {NAN, INFINITY}, 0, 1},
      {free_entry, hundred, 2.98, 98.02},
      {R"({"colors":[[0,0,0],[9,9,9]],"steps":[5,100,20]})", {1}, 5, 20},
      {R"({"colors":[[0,0,0],[9,9,9]],"steps":["x","y","z"]})", {1}, 0, 3},
  };
  for (const Case& c : cases) {
    const RegistryColormap m = build(c.text, c.values);
    EXPECT_EQ(m.vmin, c.vmin) << c.text;
    EXPECT_EQ(m.vmax, c.vmax) << c.text;
  }
}

TEST(RegistryColormap, Refusals) {
  struct Case { const char* text; std::string message; };
  const Case cases[] = {
      {R"({"colors":[[0,0,0]],"steps":["a","b"],"colorInterpolation":"binned"})",
       "registry config unusable: categorical config has more `steps` than `colors`"},
      {R"({"colors":[[0,0,0]]})", "registry config unusable: a linear colorInterpolation needs at least 2 colors"},
      {R"({"colors":[[0,0,0]],"colorInterpolation":"binned"})",
       "registry config unusable: a linear colorInterpolation needs at least 2 colors"},
  };
  for (const Case& c : cases) {
    VisualConfig cfg;
    ASSERT_FALSE(parse(c.text, cfg));
    RegistryColormap out;
    const auto e = registry_colormap(cfg, {}, out);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->message(), c.message);
  }
  // These two constructors only format messages from their numbers.
  EXPECT_EQ(RegistryConfigError::colormap_size(300).message(), "colormap needs between 1 and 256 colors, got 300");
  EXPECT_EQ(RegistryConfigError::grid_length(3, 4).message(), "grid buffer length 3 != width*height 4");
}

TEST(RegistryColormap, BinnedNumbersAreEqualBins) {
  // Four colours binned over steps 0..10 make an unclassed map of 4 entries, so sampling falls
  // into equal bins of width 2.5: 2.4 is in the first bin, 2.5 starts the second, 7.6 is in the
  // fourth, and 10 and 11 clamp to the fourth.
  const RegistryColormap m = build(
      R"({"colors":[[1,0,0],[2,0,0],[3,0,0],[4,0,0]],"steps":[0,10],"colorInterpolation":"binned"})", {});
  EXPECT_FALSE(m.cmap.classed);
  EXPECT_EQ(m.cmap.entries, 4u);
  const float values[] = {0, 2.4f, 2.5f, 7.6f, 10, 11};
  const int want[] = {1, 1, 2, 4, 4, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(colormap_sample(m.cmap, values[i], m.vmin, m.vmax).r, want[i]);
}

}  // namespace
}  // namespace om::raster

namespace om::raster {
namespace {

TEST(RegistryFixedRange, EndsOfNumericSteps) {
  struct Case { const char* steps; std::optional<std::pair<double, double>> range; bool refused; };
  // The range is the first and last numeric steps, ignoring middle entries even when they are out
  // of order, as in [0,30,20]. A single step or a first step not strictly below the last is
  // refused. String, empty and null steps give no range and no refusal.
  const Case cases[] = {
      {"[0,10,20]", std::pair{0.0, 20.0}, false}, {"[0,30,20]", std::pair{0.0, 20.0}, false},
      {"[5]", std::nullopt, true},               {"[20,10]", std::nullopt, true},
      {"[\"A\",\"B\"]", std::nullopt, false},    {"[]", std::nullopt, false},
      {"null", std::nullopt, false},
  };
  for (const Case& c : cases) {
    VisualConfig config;
    ASSERT_FALSE(parse(std::string(R"({"colors":[[0,0,0]],"steps":)") + c.steps + "}", config));
    std::optional<std::pair<double, double>> range;
    const auto e = registry_fixed_range(config, range);
    EXPECT_EQ(bool(e), c.refused) << c.steps;
    if (e) {
      EXPECT_EQ(e->message(), "registry config unusable: `steps` numeric range must be finite and "
                              "strictly increasing (steps[0] < steps[-1])");
    }
    // On refusal the range stays empty.
    EXPECT_EQ(range, c.range) << c.steps;
  }
}

}  // namespace
}  // namespace om::raster
