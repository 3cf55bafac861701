/*
 * Exercises the GeoJSON readers for positions, lines, polygons and whole geometries, and the
 * writer polygons_to_geojson_text. Each case parses its text with the parsed helper, hands the
 * root to one reader, and compares the result or the error constant.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "geojson/geojson_geometry.h"
#include "json/json_reader.h"
#include "json/parsed_text.h"

namespace om::geojson {
namespace {

using json::testing::parsed;

TEST(GeoJsonReaders, Positions) {
  struct Case {
    std::string_view text;
    std::string_view message;  // empty: a position
  };
  // A position needs two numbers and may carry a third. A single element, or a string or null
  // among the first two, gives kPositionNoPair; a non-array gives kPositionNotArray.
  const Case cases[] = {{"[1, 2]", ""},         {"[1.5, 2.5, 30]", ""},
                        {"[1]", kPositionNoPair}, {R"(["1", 2])", kPositionNoPair},
                        {"[1, null]", kPositionNoPair}, {R"({"x": 1})", kPositionNotArray}};
  for (const Case& c : cases) {
    const json::Document d = parsed(c.text);
    auto p = position_from_json(d.root());
    EXPECT_EQ(p.ok(), c.message.empty()) << c.text;
    if (!p.ok()) {
      EXPECT_EQ(p.error(), c.message) << c.text;
    }
  }
}

TEST(GeoJsonReaders, Lines) {
  const json::Document one = parsed("[[0, 0]]");
  EXPECT_EQ(linestring_from_geojson(one.root()).error(), kLineTooShort);
  const json::Document short_position = parsed("[[0, 0], [1]]");
  // A bad position inside a line reports the position's own error, not a line error.
  EXPECT_EQ(linestring_from_geojson(short_position.root()).error(), kPositionNoPair);
  const json::Document not_array = parsed("3");
  EXPECT_EQ(linestring_from_geojson(not_array.root()).error(), kLineNotArray);
  const json::Document multi = parsed("[[[0, 0], [1, 1]], [[2, 2]]]");
  // The first line is fine, but the second has one position, so the whole multilinestring fails.
  EXPECT_EQ(multilinestring_from_geojson(multi.root()).error(), kLineTooShort);
}

TEST(GeoJsonReaders, PolygonsAndGeometries) {
  const json::Document open = parsed(R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]})");
  auto p = polygons_from_geojson(open.root());
  ASSERT_TRUE(p && p->size() == 1);
  // The open ring gains a copy of its first vertex, closing it at (0, 0).
  EXPECT_EQ((*p)[0].exterior, (wire::Ring{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
  // A Polygon with no rings is refused, while a MultiPolygon with none reads as zero polygons.
  EXPECT_FALSE(polygons_from_geojson(parsed(R"({"type":"Polygon","coordinates":[]})").root()));
  auto none = polygons_from_geojson(parsed(R"({"type":"MultiPolygon","coordinates":[]})").root());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // One unreadable member refuses the whole MultiPolygon.
  EXPECT_FALSE(polygons_from_geojson(
      parsed(R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1]]],[[[0,"a"]]]]})").root()));

  auto g = geometry_from_geojson(open.root());
  ASSERT_TRUE(g);
  // A single Polygon comes back as kind MultiPolygon.
  EXPECT_EQ(g->kind, GeometryKind::MultiPolygon);
  // Type names are matched with case, so the lower-case "point" refuses the whole collection.
  EXPECT_FALSE(geometry_from_geojson(parsed(
      R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]},{"type":"point","coordinates":[1,2]}]})")
                                         .root()));
  auto empty = geometry_from_geojson(parsed(R"({"type":"GeometryCollection","geometries":[]})").root());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind, GeometryKind::Collection);
  EXPECT_TRUE(empty->points.empty() && empty->lines.empty() && empty->polygons.empty());
  // Nested collections are walked without recursion, every part kept.
  auto nested = geometry_from_geojson(parsed(
      R"({"type":"GeometryCollection","geometries":[{"type":"GeometryCollection","geometries":[)"
      R"({"type":"LineString","coordinates":[[0,0],[1,1]]}]},{"type":"MultiPoint","coordinates":[[5,5]]}]})")
                                          .root());
  ASSERT_TRUE(nested);
  // The line from the inner collection and the point from the outer one both land in the flat
  // lists.
  EXPECT_EQ(nested->lines.size(), 1u);
  EXPECT_EQ(nested->points.size(), 1u);
}

TEST(GeoJsonWriter, PolygonCounts) {
  // No polygons give an empty MultiPolygon, one polygon gives a Polygon, and more give a
  // MultiPolygon; coordinates are written with a decimal point, as 0.0.
  EXPECT_EQ(polygons_to_geojson_text({}), R"({"type":"MultiPolygon","coordinates":[]})");
  Polygon holed;
  holed.exterior = {{0, 0}, {4, 0}, {4, 4}, {0, 0}};
  holed.interiors.push_back({{1, 1}, {2, 1}, {2, 2}, {1, 1}});
  EXPECT_EQ(polygons_to_geojson_text({&holed, 1}),
            R"({"type":"Polygon","coordinates":[[[0.0,0.0],[4.0,0.0],[4.0,4.0],[0.0,0.0]],)"
            R"([[1.0,1.0],[2.0,1.0],[2.0,2.0],[1.0,1.0]]]})");
  holed.interiors.clear();
  // A NaN coordinate is written as null, as the search for "[null,0.0]" checks.
  holed.exterior[1][0] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Polygon> two = {holed, holed};
  // 48 is the length of the expected prefix, which ends at the first position's second 0.0.
  EXPECT_EQ(polygons_to_geojson_text(two).substr(0, 48),
            R"({"type":"MultiPolygon","coordinates":[[[[0.0,0.0)");
  EXPECT_NE(polygons_to_geojson_text(two).find("[null,0.0]"), std::string::npos);
}

}  // namespace
}  // namespace om::geojson
