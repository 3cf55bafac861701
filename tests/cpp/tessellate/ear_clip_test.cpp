/*
 * Runs ear_clip on seeded random star-shaped polygons with grid-placed holes, and on hand-built
 * degenerate, refused and self-intersecting inputs. The random test checks the triangle count, the
 * orientation of each triangle, that every vertex is used, that no triangle sits in a hole, and
 * the total area. The fixed seeds make every run see the same polygons.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tessellate/ear_clip.h"

namespace om::tessellate {
namespace {

// Shoelace sum over [begin, end), with the last vertex wrapping to begin; it is positive for
// counter-clockwise rings. Example: the unit square (0,0),(1,0),(1,1),(0,1) gives terms 0, 1, 1,
// 0, so 2 / 2 = 1.
double signed_area(const std::vector<double>& xy, std::size_t begin, std::size_t end) {
  double s = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const std::size_t j = i + 1 == end ? begin : i + 1;
    s += xy[2 * i] * xy[2 * j + 1] - xy[2 * j] * xy[2 * i + 1];
  }
  return s / 2;
}

// A star-shaped ring around (cx, cy): simple by construction, counter-clockwise when ccw.
void star(std::vector<double>& xy, std::mt19937& rng, double cx, double cy, double r, int n,
          bool ccw) {
  // Radii between 0.55 r and r keep every vertex at least 0.55 r from the centre.
  std::uniform_real_distribution<double> radius(0.55 * r, r);
  std::vector<double> angles(static_cast<std::size_t>(n));
  // Angle i falls in [2πi/n, 2π(i+0.5)/n), so the angles strictly increase and the ring cannot
  // cross itself; reversing them gives the clockwise order.
  for (int i = 0; i < n; ++i) angles[static_cast<std::size_t>(i)] = 2 * M_PI * (i + 0.5 * std::uniform_real_distribution<double>(0, 1)(rng)) / n;
  if (!ccw) std::reverse(angles.begin(), angles.end());
  for (double a : angles) {
    const double rr = radius(rng);
    xy.push_back(cx + rr * std::cos(a));
    xy.push_back(cy + rr * std::sin(a));
  }
}

struct Polygon {
  std::vector<double> xy;
  std::vector<std::uint32_t> holes;
};

Polygon random_polygon(std::mt19937& rng, int outer_n, int grid, int hole_n, bool outer_ccw) {
  Polygon p;
  star(p.xy, rng, 0, 0, 100, outer_n, outer_ccw);
  // Holes in the cells of a grid well inside the outer ring's inner radius (55).
  const double cell = 70.0 / grid;
  std::bernoulli_distribution keep(0.7);
  for (int i = 0; i < grid; ++i) {
    for (int j = 0; j < grid; ++j) {
      if (!keep(rng)) continue;
      // The hole starts at the current vertex count, which is half the coordinate count.
      p.holes.push_back(static_cast<std::uint32_t>(p.xy.size() / 2));
      star(p.xy, rng, -35 + (i + 0.5) * cell, -35 + (j + 0.5) * cell, 0.45 * cell, hole_n,
           (i + j) % 2 == 0);  // either winding: the triangulator orients holes itself
    }
  }
  return p;
}

// Even-odd crossing test of (px, py) against ring [begin, end).
bool inside_ring(const std::vector<double>& xy, std::size_t begin, std::size_t end, double px,
                 double py) {
  bool in = false;
  for (std::size_t i = begin, j = end - 1; i < end; j = i++) {
    const double xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

TEST(EarClip, RandomPolygonsWithHolesAreCoveredExactlyOnce) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    // grid 0 means no holes; up to 3 gives a 3×3 grid.
    const int grid = static_cast<int>(rng() % 4);
    // With holes, enough outer vertices that every edge stays beyond the holes (radius 45).
    const int outer_n = (grid > 0 ? 16 : 3) + static_cast<int>(rng() % 200);
    const int hole_n = 3 + static_cast<int>(rng() % 12);
    const Polygon p = random_polygon(rng, outer_n, grid, hole_n, trial % 2 == 0);
    const auto r = ear_clip(p.xy, p.holes);
    ASSERT_TRUE(r.ok());
    const std::vector<std::uint32_t>& t = r.value();
    const std::size_t n = p.xy.size() / 2;
    // A triangulation of n vertices with h holes has n + 2h − 2 triangles. Example: a plain square
    // gives 4 − 2 = 2.
    ASSERT_EQ(t.size() / 3, n + 2 * p.holes.size() - 2) << "trial " << trial;

    std::vector<bool> used(n, false);
    double area = 0;
    for (std::size_t k = 0; k < t.size(); k += 3) {
      const double ax = p.xy[2 * t[k]], ay = p.xy[2 * t[k] + 1];
      const double bx = p.xy[2 * t[k + 1]], by = p.xy[2 * t[k + 1] + 1];
      const double cx = p.xy[2 * t[k + 2]], cy = p.xy[2 * t[k + 2] + 1];
      // Half the cross product; it must be positive, so every triangle comes out
      // counter-clockwise.
      const double a = ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax)) / 2;
      ASSERT_GT(a, 0) << "clockwise triangle, trial " << trial;
      area += a;
      for (int c = 0; c < 3; ++c) used[t[k + static_cast<std::size_t>(c)]] = true;
      // A centroid inside any hole ring means the triangle covers part of that hole.
      const double mx = (ax + bx + cx) / 3, my = (ay + by + cy) / 3;
      for (std::size_t h = 0; h < p.holes.size(); ++h) {
        const std::size_t end = h + 1 < p.holes.size() ? p.holes[h + 1] : n;
        ASSERT_FALSE(inside_ring(p.xy, p.holes[h], end, mx, my)) << "triangle in a hole";
      }
    }
    for (std::size_t v = 0; v < n; ++v) ASSERT_TRUE(used[v]) << "unused vertex " << v;
    double expected = std::fabs(signed_area(p.xy, 0, p.holes.empty() ? n : p.holes[0]));
    for (std::size_t h = 0; h < p.holes.size(); ++h) {
      const std::size_t end = h + 1 < p.holes.size() ? p.holes[h + 1] : n;
      expected -= std::fabs(signed_area(p.xy, p.holes[h], end));
    }
    // The relative term scales with the area, and the absolute term covers an expected area near
    // zero.
    EXPECT_NEAR(area, expected, 1e-9 * std::fabs(expected) + 1e-9) << "trial " << trial;
  }
}

TEST(EarClip, DegenerateOutlines) {
  // A closed square: the repeated closing position stays unused.
  const std::vector<double> closed{0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
  auto r = ear_clip(closed, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().size(), 6u);
  for (std::uint32_t i : r.value()) EXPECT_LT(i, 4u);
  // Collinear points give nothing, as do fewer than three.
  const std::vector<double> line{0, 0, 1, 1, 2, 2, 3, 3};
  EXPECT_TRUE(ear_clip(line, {}).value().empty());
  const std::vector<double> two{0, 0, 1, 1};
  EXPECT_TRUE(ear_clip(two, {}).value().empty());
  EXPECT_TRUE(ear_clip({}, {}).value().empty());
  // A square with a collinear midpoint on one side and a repeated vertex.
  const std::vector<double> square{0, 0, 0.5, 0, 1, 0, 1, 1, 1, 1, 0, 1};
  r = ear_clip(square, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().size(), 6u);
}

TEST(EarClip, RefusalsAreUnknownError) {
  const double nan = std::nan("");
  const std::vector<double> bad{0, 0, 1, 0, nan, 1};
  EXPECT_EQ(ear_clip(bad, {}).error().message(), "Unknown error");
  const std::vector<double> square{0, 0, 1, 0, 1, 1, 0, 1};
  // A hole start of 5 lies beyond the 4 vertices; descending starts and an odd coordinate count
  // are refused as well.
  const std::vector<std::uint32_t> beyond{5};
  EXPECT_FALSE(ear_clip(square, beyond).ok());
  const std::vector<std::uint32_t> descending{3, 2};
  EXPECT_FALSE(ear_clip(square, descending).ok());
  const std::vector<double> odd{0, 0, 1};
  EXPECT_FALSE(ear_clip(odd, {}).ok());
}

TEST(EarClip, SelfIntersectingInputEnds) {
  // A bow tie and a spiral of repeated points: some triangles or none, but an answer.
  const std::vector<double> bow{0, 0, 2, 2, 2, 0, 0, 2};
  EXPECT_TRUE(ear_clip(bow, {}).ok());
  std::vector<double> messy;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> coord(0, 5);
  for (int i = 0; i < 400; ++i) messy.push_back(coord(rng));
  // The repeated 120 makes an empty hole ring; 400 coordinates give 200 vertices, so every index
  // must stay below 200.
  const std::vector<std::uint32_t> holes{50, 120, 120, 190};
  const auto r = ear_clip(messy, holes);
  ASSERT_TRUE(r.ok());
  for (std::uint32_t i : r.value()) EXPECT_LT(i, 200u);
}

}  // namespace
}  // namespace om::tessellate
