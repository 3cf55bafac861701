/*
 * Checks the analytical geometry helpers and the zone checks built on them. The first test pins
 * how point_in_projected_polygon breaks ties between normal components, and how surface_centroid
 * falls back when a polygon has zero area. RandomZones builds the same stage of jittered boxes and
 * stray polygons from a given seed. Two copies can therefore be run through orient_zone_normals
 * and ground_perimeter, once with PairScan::Every and once with PairScan::Boxed, and compared
 * exactly. A last test builds one hand-made zone with an inward roof and checks what the flip
 * writes into the stage and into the warnings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "analytical/gbxml/surfaces.h"
#include "analytical/gbxml/zones.h"
#include "analytical/geom.h"

namespace om::gbxml {
namespace {

using analytical::point_in_projected_polygon;
using analytical::polygon_normal_area;
using analytical::surface_centroid;

TEST(GeomChecks, ProjectionTiesAndCentroidFallback) {
  // x wins a tie with y: the test runs in (y, z); y wins a tie with z: in (x, z).
  const Polygon yz_square = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}};
  // With normal (1, 1, 0) the x coordinate is dropped, so the 99 is ignored and (0.5, 0.5) lies
  // inside the square in (y, z).
  EXPECT_TRUE(point_in_projected_polygon({99, 0.5, 0.5}, yz_square, {1, 1, 0}));
  const Polygon xz_square = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
  EXPECT_TRUE(point_in_projected_polygon({0.5, 99, 0.5}, xz_square, {0, 1, 1}));
  // With normal (0, 1, 2) z dominates and the test runs in (x, y), where the square collapses onto
  // y = 0, so a point at y = 99 is outside.
  EXPECT_FALSE(point_in_projected_polygon({0.5, 99, 0.5}, xz_square, {0, 1, 2}));
  // A bow tie's two halves cancel along its normal: the plain vertex mean.
  const Polygon bow = {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}};
  // The shoelace terms for the bow tie in (x, y) are 0, -4, 4 and 0, so its area along (0, 0, 1)
  // is zero and the vertex mean (1, 1, 0) is returned.
  EXPECT_EQ(surface_centroid(bow, {0, 0, 1}), (Point3{1, 1, 0}));
  const Polygon square = {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}};
  EXPECT_EQ(surface_centroid(square, {0, 0, 1}), (Point3{2, 1, 0}));
}

// A stage of random zones: boxes with jittered, split and reversed faces, random planar
// quadrilaterals and triangles on a coarse grid (so rays meet edges and vertices exactly), and
// the odd polygon far out or with sub-normal steps, where the box may not be trusted.
struct RandomZones {
  SurfaceStage stage;
  std::size_t zones = 0;

  // Takes normal and area from the vertex order, so a reversed polygon carries a normal pointing
  // the other way.
  void add(std::uint32_t zone, Polygon polygon, SurfaceKind kind, Boundary boundary) {
    const auto na = polygon_normal_area(polygon);
    // Polygons for which polygon_normal_area gives no value get no record, so ids stay dense.
    if (!na) return;
    SurfaceRecord r;
    // The id is "s" followed by the record's index, so the second record is "s1", the name the
    // flip warning reports.
    r.id = std::to_string(stage.records.size());
    r.id.insert(r.id.begin(), 's');
    r.zone = zone;
    r.polygon = stage.append(polygon, false);
    r.normal = na->normal;
    r.area = na->area;
    r.kind = kind;
    r.boundary = boundary;
    stage.records.push_back(std::move(r));
  }

  // Everything comes from one mt19937_64 seeded with seed, so two instances with the same seed
  // build identical stages.
  explicit RandomZones(std::uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> grid(-4, 4);
    std::uniform_real_distribution<double> jitter(-0.07, 0.07);
    // pick serves as a ten-sided die: pick() == 0 is one case in ten, pick() < 2 two in ten, and
    // pick() < 4 four in ten.
    std::uniform_int_distribution<int> pick(0, 9);
    zones = 6;
    for (std::uint32_t z = 0; z < zones; ++z) {
      // The box corner sits on the integer grid and its sides are 2 to 11 long; the height from 1
      // + (0..9) % 4 is 1 to 4.
      const double x0 = grid(rng), y0 = grid(rng), dx = 2 + pick(rng), dy = 2 + pick(rng);
      const double h = 1 + pick(rng) % 4;
      auto j = [&] { return pick(rng) < 4 ? jitter(rng) : 0.0; };
      const double x1 = x0 + dx, y1 = y0 + dy;
      auto face = [&](Polygon p, SurfaceKind k, Boundary b) {
        if (pick(rng) == 0) std::reverse(p.begin(), p.end());
        if (pick(rng) < 2 && p.size() == 4) {
          // Split into two halves along the first and third edges.
          const Point3 m1{(p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2, (p[0].z + p[1].z) / 2};
          const Point3 m2{(p[2].x + p[3].x) / 2, (p[2].y + p[3].y) / 2, (p[2].z + p[3].z) / 2};
          // The halves keep the vertex order of p, so both keep its orientation.
          add(z, {p[0], m1, m2, p[3]}, k, b);
          add(z, {m1, p[1], p[2], m2}, k, b);
          return;
        }
        add(z, std::move(p), k, b);
      };
      // The floor runs clockwise seen from above, giving a downward normal, and the roof runs
      // counterclockwise for an upward one. Each wall's order points its normal away from the box;
      // for example, the y0 wall gives (0, -1, 0).
      face({{x0, y0, j()}, {x0, y1, j()}, {x1, y1, j()}, {x1, y0, j()}}, SurfaceKind::Floor,
           Boundary::Ground);
      face({{x0, y0, h}, {x1, y0, h}, {x1, y1, h}, {x0, y1, h}}, SurfaceKind::Roof,
           Boundary::Outdoors);
      const Boundary wall = pick(rng) == 0 ? Boundary::Ground : Boundary::Outdoors;
      face({{x0 + j(), y0 + j(), 0}, {x1, y0 + j(), 0}, {x1, y0, h}, {x0, y0, h}},
           SurfaceKind::Wall, wall);
      face({{x1 + j(), y0, 0}, {x1 + j(), y1, 0}, {x1, y1, h}, {x1, y0, h}}, SurfaceKind::Wall,
           Boundary::Outdoors);
      face({{x1, y1 + j(), 0}, {x0, y1 + j(), 0}, {x0, y1, h}, {x1, y1, h}}, SurfaceKind::Wall,
           Boundary::Outdoors);
      face({{x0, y1, 0}, {x0, y0, 0}, {x0, y0, h}, {x0, y1, h}}, SurfaceKind::Wall,
           Boundary::Outdoors);
      // Up to nine stray polygons of 3 to 5 vertices on a half-unit grid near the corner, with z
      // from -1 to 3, and kind and boundary each chosen five times in ten.
      const int extra = pick(rng);
      for (int e = 0; e < extra; ++e) {
        Polygon p;
        const int n = 3 + pick(rng) % 3;
        for (int k = 0; k < n; ++k) {
          p.push_back({x0 + grid(rng) * 0.5, y0 + grid(rng) * 0.5, grid(rng) * 0.5 + 1});
        }
        add(z, p, pick(rng) < 5 ? SurfaceKind::Wall : SurfaceKind::Floor,
            pick(rng) < 5 ? Boundary::Outdoors : Boundary::Ground);
      }
      // Coordinates near 1e160 square to about 1e320, past the largest double of about 1.8e308.
      if (pick(rng) == 0) add(z, {{1e160, 0, 0}, {1e160, 1e160, 0}, {0, 1e160, 1}},
                              SurfaceKind::Wall, Boundary::Outdoors);
      // Unless y0 is zero, y0 + 1e-200 rounds back to y0, and a product of two 1e-200 terms
      // underflows to zero.
      if (pick(rng) == 0) add(z, {{x0, y0, 0}, {x0 + 1, y0 + 1e-200, 0}, {x0 + 1, y0 + 1, 1},
                                  {x0, y0 + 1, 1e-200}},
                              SurfaceKind::Wall, Boundary::Outdoors);
    }
  }
};

TEST(ZoneChecks, BoxedScansAgreeWithEveryPair) {
  RayStats total;
  std::size_t flips = 0, perimeters = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    // orient_zone_normals rewrites the stage it flips, so each scan mode gets its own copy built
    // from the same seed.
    RandomZones every(seed), boxed(seed);
    WarningCollector we, wb;
    RayStats stats;
    const auto marked_every = orient_zone_normals(every.stage, every.zones, we, PairScan::Every);
    const auto marked_boxed =
        orient_zone_normals(boxed.stage, boxed.zones, wb, PairScan::Boxed, &stats);
    ASSERT_EQ(marked_every, marked_boxed) << seed;
    flips += marked_every.size();
    total.tests += stats.tests;
    total.skipped += stats.skipped;
    // Perimeters are measured on the stage after the Every pass has flipped it, with both modes
    // using the same lists.
    const ZoneSurfaceLists lists = zone_surface_lists(every.stage, every.zones);
    for (std::uint32_t z = 0; z < every.zones; ++z) {
      const auto a = ground_perimeter(every.stage, lists.of(z), PairScan::Every);
      const auto b = ground_perimeter(every.stage, lists.of(z), PairScan::Boxed);
      ASSERT_EQ(a.has_value(), b.has_value()) << seed;
      if (a) {
        perimeters += *a > 0;
        // Comparing bits rather than values tells 0.0 from -0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*a), std::bit_cast<std::uint64_t>(*b)) << seed;
      }
    }
  }
  // The random zones flip surfaces, measure perimeters and reach both outcomes of the box.
  EXPECT_GT(flips, 100u);
  EXPECT_GT(perimeters, 1000u);
  EXPECT_GT(total.skipped, 0u);
  EXPECT_LT(total.skipped, total.tests);
}

TEST(ZoneChecks, FlipsCopyAndKeepTheHostGeometry) {
  // The seeded zones are cleared at once; the instance serves only for add and its stage.
  RandomZones z(7);
  SurfaceStage& s = z.stage;
  s.records.clear();
  s.points.clear();
  // Listed clockwise seen from above, this roof has normal (0, 0, -1), into the zone, while the
  // floor and walls point outward.
  const Polygon roof_down = {{0, 0, 3}, {0, 10, 3}, {10, 10, 3}, {10, 0, 3}};
  z.add(0, {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}}, SurfaceKind::Floor, Boundary::Ground);
  z.add(0, roof_down, SurfaceKind::Roof, Boundary::Outdoors);
  z.add(0, {{0, 0, 0}, {10, 0, 0}, {10, 0, 3}, {0, 0, 3}}, SurfaceKind::Wall, Boundary::Outdoors);
  z.add(0, {{10, 0, 0}, {10, 10, 0}, {10, 10, 3}, {10, 0, 3}}, SurfaceKind::Wall, Boundary::Outdoors);
  z.add(0, {{10, 10, 0}, {0, 10, 0}, {0, 10, 3}, {10, 10, 3}}, SurfaceKind::Wall, Boundary::Outdoors);
  z.add(0, {{0, 10, 0}, {0, 0, 0}, {0, 0, 3}, {0, 10, 3}}, SurfaceKind::Wall, Boundary::Outdoors);
  // The roof's range as read, kept to show that the flip leaves those points in place.
  const PointRange as_read = s.records[1].polygon;
  WarningCollector w;
  EXPECT_EQ(orient_zone_normals(s, 1, w), std::vector<std::size_t>{1});
  EXPECT_EQ(s.records[1].normal, (Point3{-0.0, -0.0, 1}));
  // After the flip, the record points at a new range holding the vertices reversed, while as_read
  // still yields them in their original order.
  const auto flipped = s.polygon(s.records[1].polygon);
  EXPECT_EQ(Polygon(flipped.begin(), flipped.end()),
            Polygon(roof_down.rbegin(), roof_down.rend()));
  const auto kept = s.polygon(as_read);
  EXPECT_EQ(Polygon(kept.begin(), kept.end()), roof_down);
  EXPECT_EQ(w.lines(), std::vector<std::string>{"normal-flipped: 1 surface normals that pointed "
                                                "into their zone flipped (first: s1)"});
}

}  // namespace
}  // namespace om::gbxml
