/*
 * Tests the ground cleaning steps: the inside test on raw GeoJSON coordinates, clipping a layer's
 * features against a box, clamping polygon rings into it, measuring a feature's cover area, and
 * building the area square. A full run through clean_layers_text must give the same text with one
 * thread as with the pool. Most cases parse JSON text and hand its root, or its elements, to one
 * function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "core/parallel.h"
#include "ground_clean/ground_backdrop.h"
#include "ground_clean/ground_clean.h"
#include "ground_clean/ground_clip.h"
#include "json/json_reader.h"
#include "json/parsed_text.h"

namespace om::ground {
namespace {

using json::testing::parsed;

// clip_layer_features takes the features as a vector of values, so the array's elements are copied
// out.
std::vector<json::Value> elements(json::Value array) {
  std::vector<json::Value> out;
  for (const json::Value v : array.elements()) out.push_back(v);
  return out;
}

constexpr AoiBox kBox{0.0, 0.0, 1.0, 1.0};

TEST(GroundClip, InsideTestIsInclusiveAndWalksEveryPosition) {
  const std::pair<const char*, bool> cases[] = {
      {"[0, 0]", true},                      // corner: inclusive
      {"[1, 1, 99]", true},                  // third element not looked at
      {"[0.5]", false},                      // no second element
      {"[0.5, \"a\"]", false},               // second element not a number
      {"[1.0000001, 0.5]", false},
      {"\"text\"", true},                    // not an array
      {"[]", true},
      {"[[[0, 0], [1, 0], [1, 1]], [[0.5, 0.5], [2, 0.5]]]", false},
      {"[[[0, 0], [1, 0], [\"x\"], []]]", true},  // non-positions are inside
      {"[[[[0.2, 0.2]]], [[[0.3, -0.1]]]]", false},
  };
  // The cases show the rule. An array whose first element is a number is a position and needs a
  // second number within the box. Other arrays are walked element by element, and any other value
  // counts as inside. One outside position makes the whole value outside.
  for (const auto& [text, inside] : cases) {
    const json::Document doc = parsed(text);
    EXPECT_EQ(coordinates_inside_box(doc.root(), kBox), inside) << text;
  }
}

TEST(GroundClip, RefusesAnElementWithoutGeometryAndDropsTheUnreadable) {
  const json::Document refused =
      parsed(R"([{"geometry": null}, {"properties": {"a": 1}}, {"geometry": {}}])");
  auto r = clip_layer_features("water", elements(refused.root()), kBox);
  ASSERT_FALSE(r.ok());
  // Element 0's null geometry passes this check; element 1 has no geometry member at all, so it is
  // the one refused.
  EXPECT_EQ(r.error().message(), "layer water: feature 1 has no geometry");
  const json::Document not_object = parsed(R"([7])");
  EXPECT_EQ(clip_layer_features("soil", elements(not_object.root()), kBox).error().message(),
            "layer soil: feature 0 has no geometry");

  const json::Document doc = parsed(R"([
    {"geometry": null, "properties": {"z": 0}},
    {"geometry": {"type": "Point", "coordinates": [5, 5]}},
    {"geometry": {"type": "Point", "coordinates": [0.5, 0.5]}, "properties": {"a": 1}},
    {"geometry": {"type": "MultiPolygon", "coordinates": [[[[0, 0], [2, 0], [2, 2], [0, 0]]], [[[0, 0], ["x", 1]]]]}},
    {"geometry": {"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [1, 1], [0, 0]]], [[[0, 0], ["x", 1]]]]}},
    {"geometry": {"type": "LineString", "coordinates": [[0, 0], [3, 3]]}, "properties": {"b": 2}}
  ])");
  auto layer = clip_layer_features("soil", elements(doc.root()), kBox);
  ASSERT_TRUE(layer.ok());
  const std::vector<std::string_view> keys = {"z", "a", "b"};
  // Property keys come in order of first appearance over all features, including dropped ones: "z"
  // comes from feature 0 and "b" from feature 5.
  EXPECT_EQ(layer.value().keys, keys);
  // Only two of the six remain. The null geometry, the point at (5, 5), the multipolygon reaching
  // (2, 2) and the line to (3, 3) are dropped.
  ASSERT_EQ(layer.value().features.size(), 2u);
  EXPECT_EQ(layer.value().features[0].index, 2u);  // the point inside
  EXPECT_EQ(layer.value().features[1].index, 4u);  // the multipolygon wholly inside, kept as is
  EXPECT_FALSE(layer.value().features[1].cut);
}

TEST(GroundClip, ClampsIntoTheBoxAsGiven) {
  polygon::Polygon p;
  p.exterior = {{-0.5, 0.5}, {1.5, 0.5}, {0.5, 2.0}, {-0.5, 0.5}};
  // Each vertex is clamped on its own: (-0.5, 0.5) goes to (0, 0.5), (1.5, 0.5) to (1, 0.5) and
  // (0.5, 2) to (0.5, 1), giving a different triangle rather than a clipped shape.
  const std::vector<wire::Ring> rings = clamped_rings(p, kBox);
  ASSERT_EQ(rings.size(), 1u);
  const wire::Ring want = {{0.0, 0.5}, {1.0, 0.5}, {0.5, 1.0}, {0.0, 0.5}};
  EXPECT_EQ(rings[0], want);
}

TEST(GroundClean, CoverAreaRules) {
  // Worked areas: a 2 by 2 exterior minus a 1 by 1 hole is 3. A hole larger than its exterior
  // gives 0, not -3. Two 2 by 2 squares overlapping on a 1 by 2 strip give their union, 6, not 8.
  const std::pair<const char*, double> cases[] = {
      {R"({"type": "Polygon", "coordinates": [[[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]], [[0, 0], [1, 0], [1, 1], [0, 1], [0, 0]]]})", 3.0},
      {R"({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 1], [0, 0]], [[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]]})", 0.0},
      {R"({"type": "Polygon", "coordinates": []})", 0.0},
      {R"({"type": "Point", "coordinates": [0, 0]})", 0.0},
      {R"({"type": "MultiPolygon", "coordinates": [[[[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]], [[[1, 0], [3, 0], [3, 2], [1, 2], [1, 0]]]]})", 6.0},
      // Only the second member reads: it is measured itself.
      {R"({"type": "MultiPolygon", "coordinates": [7, [[[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]]]})", 4.0},
      // Operands no grid can hold: the union faults, the largest member stands in.
      {R"({"type": "MultiPolygon", "coordinates": [[[[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]], [[[-1e308, 0], [1e308, 0], [0, 1e-300], [-1e308, 0]]], 5]})", 1e8},
  };
  // In the last case the standing-in triangle has base 2e308 and height 1e-300, so its area of 1e8
  // beats the square's 4.
  for (const auto& [text, want] : cases) {
    const json::Document doc = parsed(text);
    EXPECT_NEAR(feature_cover_area(doc.root()), want, 1e-9) << text;
  }
  const json::Document ring = parsed("[[0, 0], [3, 0], [3, 1]]");  // not closed: no closing pair
  // The ring is taken as closed: its triangle with legs 3 and 1 has area 1.5.
  EXPECT_EQ(ring_area_json(ring.root()), 1.5);
  const json::Document bad = parsed("[[0, 0], [3, \"0\"], [3, 1]]");
  // One non-number coordinate makes the whole ring measure 0.
  EXPECT_EQ(ring_area_json(bad.root()), 0.0);
}

// Features crossing and inside the square, spread over three layers.
std::string many_features(int n) {
  std::string text = "{";
  const char* names[] = {"water", "asphalt", "grass"};
  for (int l = 0; l < 3; ++l) {
    if (l > 0) text += ',';
    text += std::string("\"") + names[l] + "\":{\"type\":\"FeatureCollection\",\"features\":[";
    // Feature i goes to layer i % 3 and carries property k = i.
    for (int i = l; i < n; i += 3) {
      if (i > l) text += ',';
      // Each triangle is 0.003 by 0.0004 degrees; the triangles sit in rows of 200, starting at
      // (12.99, 51.995), stepping 0.0001 in x and 0.00005 in y.
      const double x = 12.99 + 0.0001 * (i % 200), y = 51.995 + 0.00005 * (i / 200);
      text += "{\"properties\":{\"k\":" + std::to_string(i) + "},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[" +
              std::to_string(x) + "," + std::to_string(y) + "],[" + std::to_string(x + 0.003) + "," +
              std::to_string(y) + "],[" + std::to_string(x) + "," + std::to_string(y + 0.0004) + "],[" +
              std::to_string(x) + "," + std::to_string(y) + "]]]}}";
    }
    text += "]}";
  }
  return text + "}";
}

TEST(GroundClean, SerialAndPooledClippingAgree) {
  CleanOptions options;
  options.latitude = 52.0;
  options.longitude = 13.0;
  options.distance = 500.0;
  // The same document runs first with one thread and then with the default pool, for two
  // neighbouring feature counts, and the two texts must match.
  for (const int n : {511, 512}) {
    const std::string doc = many_features(n);
    std::string one, many;
    {
      // The inner block confines the ThreadLimit to the first run.
      ThreadLimit limit(1);
      auto r = clean_layers_text(doc, options);
      ASSERT_TRUE(r.ok()) << r.error().message();
      one = std::move(r).value();
    }
    auto r = clean_layers_text(doc, options);
    ASSERT_TRUE(r.ok());
    many = std::move(r).value();
    EXPECT_EQ(one, many) << n;
    // The grass layer, third in the document, must appear in the output.
    EXPECT_NE(one.find("\"grass\""), std::string::npos);
  }
}

TEST(GroundClean, SquareRefusals) {
  const std::tuple<double, double, double, const char*> cases[] = {
      {52.0, 13.0, -1.0, "ground square needs finite coordinates and a finite, non-negative distance, got (52, 13, -1)"},
      {std::nan(""), 13.0, 5.0, "ground square needs finite coordinates and a finite, non-negative distance, got (NaN, 13, 5)"},
      {52.0, std::numeric_limits<double>::infinity(), 5.0, "ground square needs finite coordinates and a finite, non-negative distance, got (52, inf, 5)"},
      {52.0, 13.0, std::nan(""), "ground square needs finite coordinates and a finite, non-negative distance, got (52, 13, NaN)"},
  };
  // A negative or NaN distance and non-finite coordinates are refused. The message gives latitude,
  // longitude and distance, with NaN and inf spelled out.
  for (const auto& [lat, lon, d, want] : cases) {
    auto r = area_square(lat, lon, d);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), want);
  }
  // A distance of zero is accepted and the square collapses onto its centre: west equals the
  // longitude and north the latitude.
  const AoiBox zero = area_square(52.0, 13.0, 0.0).value();
  EXPECT_EQ(zero.west, 13.0);
  EXPECT_EQ(zero.north, 52.0);
}

}  // namespace
}  // namespace om::ground
