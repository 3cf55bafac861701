/*
 * Tests clip_polygons, which cuts a list of subject polygons by one clip polygon under a BooleanOp
 * and returns either polygons or a PolygonFault value. Each test checks the result through a local
 * shoelace area and ring closure, with tolerances matched to the coordinates' scale. Cases cover
 * pieces split apart, holes, even-odd cancelling among subject members, union from an empty
 * subject, and non-finite or overflowing input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "polygon/clip_polygons.h"

namespace om::polygon {
namespace {

// Gives a closed counterclockwise ring when x0 < x1 and y0 < y1: five points, with the first
// repeated last.
Polygon rect(double x0, double y0, double x1, double y1) {
  Polygon p;
  p.exterior = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  return p;
}

// Relative to the first vertex, so geographic coordinates keep their digits.
double shoelace(const wire::Ring& r) {
  // The ring is taken as closed: the pair loop ends at the repeated last point, and abs makes the
  // winding irrelevant. For rect(0, 0, 2, 2) the terms are 0, 4, 4, 0, giving 8 / 2 = 4.
  double s = 0.0;
  const double x0 = r[0][0], y0 = r[0][1];
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    s += (r[i][0] - x0) * (r[i + 1][1] - y0) - (r[i + 1][0] - x0) * (r[i][1] - y0);
  }
  return std::abs(s) / 2.0;
}

// Sums each exterior less its holes, so it relies on holes lying inside their exterior.
double area(const std::vector<Polygon>& polygons) {
  double a = 0.0;
  for (const Polygon& p : polygons) {
    a += shoelace(p.exterior);
    for (const wire::Ring& h : p.interiors) a -= shoelace(h);
  }
  return a;
}

void expect_closed(const std::vector<Polygon>& polygons) {
  for (const Polygon& p : polygons) {
    // Four points is the least a closed ring can have: a triangle plus its repeated start. ASSERT
    // here returns only from this helper.
    ASSERT_GE(p.exterior.size(), 4u);
    EXPECT_EQ(p.exterior.front(), p.exterior.back());
    for (const wire::Ring& h : p.interiors) EXPECT_EQ(h.front(), h.back());
  }
}

TEST(ClipPolygons, IntersectionCutsToTheClip) {
  const Polygon subject = rect(-1.0, -1.0, 1.0, 1.0);
  auto cut = clip_polygons({&subject, 1}, rect(0.0, 0.0, 2.0, 2.0), BooleanOp::Intersection);
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut.value().size(), 1u);
  expect_closed(cut.value());
  EXPECT_NEAR(area(cut.value()), 1.0, 1e-12);
  // Every vertex must lie in the clip's quadrant, up to rounding.
  for (const auto& p : cut.value()[0].exterior) {
    EXPECT_GE(p[0], -1e-12);
    EXPECT_GE(p[1], -1e-12);
  }
}

TEST(ClipPolygons, UShapeCutAcrossItsArmsGivesTwoPieces) {
  Polygon u;
  u.exterior = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}, {0, 0}};
  // The clip keeps y from 2 to 3 of both arms, x 0 to 1 and x 2 to 3, leaving two separate unit
  // squares.
  auto cut = clip_polygons({&u, 1}, rect(-1.0, 2.0, 4.0, 4.0), BooleanOp::Intersection);
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut.value().size(), 2u);
  expect_closed(cut.value());
  EXPECT_NEAR(area(cut.value()), 2.0, 1e-9);
}

TEST(ClipPolygons, HolesComeAfterTheirExterior) {
  Polygon framed = rect(0.0, 0.0, 4.0, 4.0);
  framed.interiors.push_back({{1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 1}});
  auto cut = clip_polygons({&framed, 1}, rect(-1.0, -1.0, 5.0, 5.0), BooleanOp::Intersection);
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut.value().size(), 1u);
  ASSERT_EQ(cut.value()[0].interiors.size(), 1u);
  expect_closed(cut.value());
  // 16 minus the 2 x 2 hole.
  EXPECT_NEAR(area(cut.value()), 12.0, 1e-9);
}

TEST(ClipPolygons, OverlappingSubjectMembersCancelUnderEvenOdd) {
  const std::vector<Polygon> members = {rect(0.0, 0.0, 2.0, 2.0), rect(1.0, 0.0, 3.0, 2.0)};
  auto cut = clip_polygons(members, rect(-1.0, -1.0, 4.0, 4.0), BooleanOp::Intersection);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut.value().size(), 2u);
  EXPECT_NEAR(area(cut.value()), 4.0, 1e-9);  // 2 + 2 without the shared 1 x 2 overlap
}

TEST(ClipPolygons, UnionStartsFromAnEmptySubject) {
  const std::vector<Polygon> none;
  auto first = clip_polygons(none, rect(0.0, 0.0, 2.0, 2.0), BooleanOp::Union);
  ASSERT_TRUE(first.ok());
  EXPECT_NEAR(area(first.value()), 4.0, 1e-9);
  // The two squares overlap in a 1 x 2 strip: 4 + 4 - 2 = 6, returned as one polygon.
  auto both = clip_polygons(first.value(), rect(1.0, 0.0, 3.0, 2.0), BooleanOp::Union);
  ASSERT_TRUE(both.ok());
  ASSERT_EQ(both.value().size(), 1u);
  EXPECT_NEAR(area(both.value()), 6.0, 1e-9);
  // Intersection with nothing is empty and still ok.
  auto empty = clip_polygons(none, rect(0.0, 0.0, 2.0, 2.0), BooleanOp::Intersection);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

TEST(ClipPolygons, GeographicScaleKeepsEveryDigit) {
  // A box of about a kilometre around (13, 52), cut by a polygon crossing its east edge.
  const Polygon box = rect(12.9927, 51.9955, 13.0073, 52.0045);
  const Polygon subject = rect(13.0, 52.0, 13.01, 52.001);
  auto cut = clip_polygons({&subject, 1}, box, BooleanOp::Intersection);
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut.value().size(), 1u);
  // 0.0073 x 0.001 = 7.3e-6, so 1e-19 allows only about 1e-14 relative error.
  EXPECT_NEAR(area(cut.value()), (13.0073 - 13.0) * (52.001 - 52.0), 1e-19);
}

TEST(ClipPolygons, FaultsComeBackAsValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Polygon with_nan = rect(0.0, 0.0, nan, 1.0);
  auto a = clip_polygons({&with_nan, 1}, rect(0.0, 0.0, 1.0, 1.0), BooleanOp::Intersection);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().kind(), PolygonFaultKind::NonFinite);
  const Polygon with_inf = rect(0.0, 0.0, inf, 1.0);
  EXPECT_FALSE(clip_polygons({&with_inf, 1}, rect(0.0, 0.0, 1.0, 1.0), BooleanOp::Union).ok());
  // Each coordinate is finite, but the span of 3.4e308 exceeds the double range; it is refused as
  // SpanTooWide rather than NonFinite.
  const Polygon huge = rect(-1.7e308, 0.0, 1.7e308, 1.0);
  auto b = clip_polygons({&huge, 1}, rect(0.0, 0.0, 1.0, 1.0), BooleanOp::Intersection);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().kind(), PolygonFaultKind::SpanTooWide);
  EXPECT_EQ(b.error().message(), "polygon operands span more than a grid can hold");
}

}  // namespace
}  // namespace om::polygon
