#include "polygon/exact_orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace om::polygon {
namespace {

// Every double in [2^20, 2^21) is a multiple of 2^-32, so 2^32 times it is an integer below
// 2^53 and the determinant of such points is exact in a 128-bit integer: a sign independent of
// any floating rounding. Scaling every coordinate by one power of two keeps the sign.
int oracle(Point a, Point b, Point c) {
  auto n = [](double v) { return static_cast<__int128>(std::ldexp(v, 32)); };
  const __int128 d = (n(a[0]) - n(c[0])) * (n(b[1]) - n(c[1])) -
                     (n(a[1]) - n(c[1])) * (n(b[0]) - n(c[0]));
  return (d > 0) - (d < 0);
}

TEST(ExactOrientation, PointsWithinUlpsOfALineAtEveryScale) {
  std::mt19937_64 rng(114);
  std::uniform_real_distribution<double> coordinate(1048576.0, 2097152.0);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  int naive_wrong = 0;
  int zero = 0;
  for (int i = 0; i < 20000; ++i) {
    const Point a{coordinate(rng), coordinate(rng)};
    const Point b{coordinate(rng), coordinate(rng)};
    const double t = fraction(rng);
    Point c{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
    if (i % 3 == 0) c = {a[0] + (b[0] - a[0]) * 0.5, a[1] + (b[1] - a[1]) * 0.5};
    for (int k = static_cast<int>(rng() % 5) - 2; k != 0; k += k > 0 ? -1 : 1) {
      c[1] = std::nextafter(c[1], k > 0 ? INFINITY : -INFINITY);
    }
    const int expected = oracle(a, b, c);
    zero += expected == 0;
    for (const int e : {0, 200, -200, -40}) {
      auto s = [e](Point p) { return Point{std::ldexp(p[0], e), std::ldexp(p[1], e)}; };
      ASSERT_EQ(orientation_sign(s(a), s(b), s(c)), expected) << i << " scale 2^" << e;
      ASSERT_EQ(orientation_sign(s(b), s(c), s(a)), expected);
      ASSERT_EQ(orientation_sign(s(b), s(a), s(c)), -expected);
    }
    const double naive = (a[0] - c[0]) * (b[1] - c[1]) - (a[1] - c[1]) * (b[0] - c[0]);
    naive_wrong += ((naive > 0) - (naive < 0)) != expected;
  }
  EXPECT_GT(naive_wrong, 50);   // the cases reach the exact path, not only the filter
  EXPECT_GT(zero, 100);
}

TEST(ExactOrientation, NonFiniteHasNoTurn) {
  const double nan = std::nan("");
  EXPECT_EQ(orientation_sign({0, 0}, {1, 0}, {nan, 1}), 0);
  EXPECT_EQ(orientation_sign({0, 0}, {INFINITY, 0}, {0, 1}), 0);
  EXPECT_EQ(orientation_sign({0, 0}, {1, 0}, {0, 1}), 1);
}

TEST(ExactOrientation, SegmentsMeetDegenerateAndTouching) {
  EXPECT_TRUE(segments_meet({0, 0}, {2, 2}, {0, 2}, {2, 0}));
  EXPECT_TRUE(segments_meet({0, 0}, {2, 2}, {2, 2}, {3, 0}));  // end on end
  EXPECT_TRUE(segments_meet({0, 0}, {4, 0}, {1, 0}, {2, 0}));  // collinear overlap
  EXPECT_FALSE(segments_meet({0, 0}, {1, 0}, {2, 0}, {3, 0}));  // collinear apart
  EXPECT_TRUE(segments_meet({1, 1}, {1, 1}, {0, 0}, {2, 2}));  // a point on a segment
  EXPECT_FALSE(segments_meet({1, 1.5}, {1, 1.5}, {0, 0}, {2, 2}));
  EXPECT_TRUE(segments_meet({1, 1}, {1, 1}, {1, 1}, {1, 1}));
}

TEST(ExactOrientation, RingSideAndBoxes) {
  const wire::Ring square{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
  EXPECT_EQ(ring_side(square, {2, 2}), RingSide::Inside);
  EXPECT_EQ(ring_side(square, {4, 2}), RingSide::Boundary);
  EXPECT_EQ(ring_side(square, {0, 0}), RingSide::Boundary);
  EXPECT_EQ(ring_side(square, {5, 2}), RingSide::Outside);
  EXPECT_EQ(ring_side(wire::Ring{}, {0, 0}), RingSide::Outside);
  EXPECT_EQ(ring_side(wire::Ring{{1, 1}}, {1, 1}), RingSide::Boundary);
  // Clockwise rings wind the other way and still hold their inside.
  const wire::Ring clockwise{{0, 0}, {0, 4}, {4, 4}, {4, 0}, {0, 0}};
  EXPECT_EQ(ring_side(clockwise, {2, 2}), RingSide::Inside);

  Polygon p{square, {{{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}}};
  EXPECT_FALSE(box_meets_polygon(p, 1.2, 1.2, 1.8, 1.8));
  EXPECT_TRUE(box_meets_polygon(p, 1.2, 1.2, 2.0, 1.8));
  EXPECT_TRUE(box_meets_polygon(p, -INFINITY, 2.5, INFINITY, 2.5));
  EXPECT_FALSE(box_meets_polygon(p, 5, -INFINITY, INFINITY, INFINITY));
  EXPECT_FALSE(box_meets_polygon(p, std::nan(""), 0, 1, 1));
  EXPECT_FALSE(box_meets_polygon(Polygon{}, -INFINITY, -INFINITY, INFINITY, INFINITY));
}

}  // namespace
}  // namespace om::polygon
