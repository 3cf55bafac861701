#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "polygon/clip_polygons.h"

namespace om::polygon {
namespace {

Polygon rect(double x0, double y0, double x1, double y1) {
  Polygon p;
  p.exterior = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  return p;
}

Polygon reversed(Polygon p) {
  std::reverse(p.exterior.begin(), p.exterior.end());
  for (auto& h : p.interiors) std::reverse(h.begin(), h.end());
  return p;
}

TEST(BooleanOp, DifferenceReportsBothAreasOnTheGrid) {
  const std::vector<Polygon> subject = {rect(0, 0, 4, 4)};
  const std::vector<Polygon> cutter = {rect(2, -1, 5, 5)};
  auto r = boolean_op({subject}, {cutter}, BooleanOp::Difference);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().subject_area, 16.0);
  EXPECT_EQ(r.value().result_area, 8.0);
  ASSERT_EQ(r.value().polygons.size(), 1u);
  EXPECT_EQ(polygons_area(r.value().polygons), 8.0);
}

// A polygon sharing an edge with a lake at geographic coordinates loses nothing: the two areas
// are measured on one grid, so they are equal to the bit.
TEST(BooleanOp, SharedEdgeKeepsTheAreaExactly) {
  const std::vector<Polygon> meadow = {rect(7.4101, 43.7301, 7.4117, 43.7313)};
  const std::vector<Polygon> lake = {rect(7.4117, 43.7290, 7.4150, 43.7330)};
  auto r = boolean_op({meadow}, {lake}, BooleanOp::Difference);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().subject_area, r.value().result_area);
  EXPECT_TRUE(intersects({.polygons = meadow}, lake));
}

// Opposite windings cancel under the non-zero rule unless every polygon is oriented first.
TEST(BooleanOp, OrientBeforeTheNonZeroUnion) {
  std::vector<Polygon> both = {rect(0, 0, 2, 2), reversed(rect(1, 0, 3, 2))};
  auto raw = union_nonzero(both);
  ASSERT_TRUE(raw.ok());
  EXPECT_LT(polygons_area(raw.value()), 6.0);
  orient_polygons(both);
  auto fixed = union_nonzero(both);
  ASSERT_TRUE(fixed.ok());
  EXPECT_EQ(polygons_area(fixed.value()), 6.0);
}

TEST(BooleanOp, FillRulePerOperand) {
  // Two overlapping members of one subject: even-odd leaves their overlap out, non-zero keeps it.
  const std::vector<Polygon> subject = {rect(0, 0, 2, 2), rect(1, 0, 3, 2)};
  const std::vector<Polygon> clip = {rect(-1, -1, 4, 4)};
  auto even_odd = boolean_op({subject, FillRule::EvenOdd}, {clip}, BooleanOp::Intersection);
  auto non_zero = boolean_op({subject, FillRule::NonZero}, {clip}, BooleanOp::Intersection);
  ASSERT_TRUE(even_odd.ok() && non_zero.ok());
  EXPECT_EQ(even_odd.value().result_area, 4.0);
  EXPECT_EQ(non_zero.value().result_area, 6.0);
}

TEST(BooleanOp, NonFiniteIsAFault) {
  Polygon bad = rect(0, 0, 1, 1);
  bad.exterior[1][0] = std::nan("");
  auto r = boolean_op({{&bad, 1}}, {}, BooleanOp::Union);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), PolygonFaultKind::NonFinite);
}

TEST(Intersects, BoundariesIncludedAndContainment) {
  const std::vector<Polygon> cutter = {rect(0, 0, 10, 10)};
  const std::array<double, 2> corner{10, 10}, inside{5, 5}, outside{10.000001, 5};
  EXPECT_TRUE(intersects({.points = {&corner, 1}}, cutter));
  EXPECT_TRUE(intersects({.points = {&inside, 1}}, cutter));
  EXPECT_FALSE(intersects({.points = {&outside, 1}}, cutter));
  const wire::Ring crossing = {{-5, 5}, {15, 5}};
  const wire::Ring away = {{-5, -5}, {-1, 20}};
  EXPECT_TRUE(intersects({.paths = {&crossing, 1}}, cutter));
  EXPECT_FALSE(intersects({.paths = {&away, 1}}, cutter));
  // The cutter wholly inside a polygon, and a polygon inside the cutter's hole.
  const std::vector<Polygon> big = {rect(-5, -5, 20, 20)};
  EXPECT_TRUE(intersects({.polygons = big}, cutter));
  Polygon framed = rect(0, 0, 10, 10);
  framed.interiors.push_back(rect(2, 2, 8, 8).exterior);
  const std::vector<Polygon> in_hole = {rect(3, 3, 4, 4)};
  EXPECT_FALSE(intersects({.polygons = in_hole}, {&framed, 1}));
}

}  // namespace
}  // namespace om::polygon
