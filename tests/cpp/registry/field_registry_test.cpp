/*
 * Checks the compiled field registry from four angles: exact lookup of model specs by name, the
 * metadata of each model's fields, the per-model inert keys, and the JSON document built from all
 * of it. The document test walks `model_specs()` and `for_each_field` in order and searches
 * forward from the last match, so the JSON must list models and fields in that same order. Each
 * server default must also be compact JSON that writes back unchanged after a parse.
 */
#include "registry/field_registry.h"

#include "json/compact_writer.h"
#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace om::registry {
namespace {

// Joins string_view pieces into one owned string, so search needles can be built from views,
// literals and `const char*` alike.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

TEST(FieldRegistry, ModelLookupIsExact) {
  ASSERT_NE(model_spec("sky-view-factors"), nullptr);
  EXPECT_EQ(model_spec("sky-view-factors")->request_type, "SvfRequestFields");
  // Lookup is exact: case, a trailing space and a missing letter all fail, and so does the empty
  // name.
  for (const char* name : {"", "Sky-View-Factors", "sky-view-factors ", "sky-view-factor", "wind"}) {
    EXPECT_EQ(model_spec(name), nullptr) << name;
  }
  EXPECT_EQ(model_specs().size(), 10u);
  // Each spec is found by its own name as that very element, so no two of the ten models share a
  // name.
  for (const ModelSpec& m : model_specs()) EXPECT_EQ(model_spec(m.name), &m);
}

TEST(FieldRegistry, FieldLookupFollowsTheModel) {
  const ModelSpec& svf = *model_spec("sky-view-factors");
  const ModelSpec& dsh = *model_spec("direct-sun-hours");
  // The same key can hash differently per model, so `field()` resolves within its model only.
  EXPECT_EQ(svf.field("latitude")->hash_class, HashClass::exclude);
  EXPECT_EQ(dsh.field("latitude")->hash_class, HashClass::value);
  EXPECT_EQ(svf.field("sensor-points")->hash_class, HashClass::group);
  EXPECT_EQ(model_spec("daylight-factor")->field("sensor-points")->hash_class, HashClass::value);
  EXPECT_EQ(svf.field("surface-grid-size")->server_default, "2.0");
  EXPECT_FALSE(svf.field("emit-cell-tris")->has_server_default());
  // A key that is inert for this model (see InertKeys) is not one of its fields.
  EXPECT_EQ(svf.field("ground-materials"), nullptr);
  EXPECT_EQ(svf.field("time-period"), nullptr);
  EXPECT_EQ(model_spec("pedestrian-wind-comfort")->field("wind-direction")->group, "weather");
  // A field outside any group carries the empty string, not a missing value.
  EXPECT_EQ(model_spec("wind-speed")->field("wind-direction")->group, "");
}

TEST(FieldRegistry, FieldCountsAndOrder) {
  const std::pair<const char*, std::size_t> counts[] = {
      {"sky-view-factors", 19},      {"direct-sun-hours", 23},           {"daylight-availability", 23},
      {"solar-radiation", 22},       {"thermal-comfort-index", 42},      {"thermal-comfort-statistics", 44},
      {"daylight-factor", 25},       {"energy-balance", 19},             {"wind-speed", 6},
      {"pedestrian-wind-comfort", 8}};
  for (const auto& [name, n] : counts) {
    const ModelSpec& m = *model_spec(name);
    EXPECT_EQ(m.field_count(), n) << name;
    std::size_t walked = 0;
    m.for_each_field([&](const FieldMeta& f) {
      // The pointer that `field()` returns must be the entry the walk yields; a duplicate key
      // would resolve to its first copy and fail here.
      EXPECT_EQ(m.field(f.key), &f) << name << " " << f.key;  // keys are unique per model
      ++walked;
    });
    // The walk must visit exactly `field_count()` entries, no more and no fewer.
    EXPECT_EQ(walked, n);
  }
}

TEST(FieldRegistry, InertKeys) {
  EXPECT_TRUE(is_inert_key("sky-view-factors", "ground-materials"));
  EXPECT_TRUE(is_inert_key("energy-balance", "vegetation"));
  EXPECT_FALSE(is_inert_key("thermal-comfort-statistics", "subtype"));
  // Inertness is per model: "subtype" is inert for the index model but not for the statistics one.
  EXPECT_TRUE(is_inert_key("thermal-comfort-index", "subtype"));
  EXPECT_FALSE(is_inert_key("Sky-View-Factors", "ground-materials"));
  EXPECT_FALSE(is_inert_key("sky-view-factors", "ground-material"));
  // An unknown model yields an empty list rather than an error.
  EXPECT_TRUE(inert_keys("nope").empty());
}

TEST(FieldRegistry, DocumentCarriesEachCompiledDefaultVerbatim) {
  const std::string_view doc = field_registry_json();
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(doc.back(), '\n');
  EXPECT_TRUE(doc.starts_with(R"({"registryVersion":1,"models":{"sky-view-factors":)"));
  // Fields appear in model order, then field order: each is searched after the previous one.
  std::size_t at = 0;
  for (const ModelSpec& m : model_specs()) {
    // Searching from `at` makes a model that sits earlier than its predecessor fail to be found.
    at = doc.find(concat({"\"", m.name, "\":{\"requestType\""}), at);
    ASSERT_NE(at, std::string_view::npos) << m.name;
    m.for_each_field([&](const FieldMeta& f) {
      at = doc.find(concat({R"({"key":")", f.key, "\""}), at);
      ASSERT_NE(at, std::string_view::npos) << m.name << " " << f.key;
      // After a field's key is found, the next hash marker belongs to that same field.
      at = doc.find(R"(,"hash":")", at);
      // Hash and serverDefault must be the field object's last two properties, with the default as
      // raw unquoted JSON text or `null`, e.g. `,"hash":"value","serverDefault":2.0}`.
      const std::string tail =
          concat({R"(,"hash":")", hash_class_name(f.hash_class), R"(","serverDefault":)",
                  f.has_server_default() ? f.server_default : "null", "}"});
      EXPECT_EQ(doc.substr(at, tail.size()), tail) << m.name << " " << f.key;
    });
  }
}

// The schedule hash parses these texts per call; each must be JSON that writes back unchanged.
TEST(FieldRegistry, ServerDefaultsAreCompactJson) {
  std::size_t defaults = 0;
  for (const ModelSpec& m : model_specs()) {
    m.for_each_field([&](const FieldMeta& f) {
      if (!f.has_server_default()) return;
      ++defaults;
      auto doc = json::parse(f.server_default);
      ASSERT_TRUE(doc.ok()) << m.name << " " << f.key;
      EXPECT_EQ(json::compact_text(doc.value().root()), f.server_default) << m.name << " " << f.key;
    });
  }
  // This guards against the loop passing vacuously because no field has a default.
  EXPECT_GT(defaults, 0u);
}

}  // namespace
}  // namespace om::registry
