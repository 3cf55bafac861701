#include "synthesis/regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synthesis_fixtures.h"

namespace om::synthesis {
namespace {

using surfgrid::SurfaceMode;
using testing::Mesh;

std::vector<std::uint32_t> framed_nu(const SolidRegions& r) {
  std::vector<std::uint32_t> nu;
  for (const auto& f : r.frames) nu.push_back(f ? f->nu : 0);
  return nu;
}

TEST(PlanarRegions, BoxWallsInCanonicalOrder) {
  const SceneSolid s = testing::solid_of(testing::box(10, 6, 5));
  const SolidRegions facades = cluster_planar_regions(s, SurfaceMode::Facades, 7, 0.0, 1.0);
  // -x, -y, +y, +x by the rounded normal; the bottom (version 7) sorts among them, unframed.
  EXPECT_EQ(framed_nu(facades), (std::vector<std::uint32_t>{6, 10, 0, 10, 6}));
  ASSERT_EQ(facades.regions.size(), 5u);
  for (const auto& r : facades.regions) EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(framed_nu(cluster_planar_regions(s, SurfaceMode::Facades, 6, 0.0, 1.0)),
            (std::vector<std::uint32_t>{6, 10, 10, 6}));
  const SolidRegions all = cluster_planar_regions(s, SurfaceMode::All, 7, 0.0, 1.0);
  ASSERT_EQ(all.regions.size(), 6u);
  std::size_t roofs = 0, framed = 0;
  for (const auto& f : all.frames) {
    framed += f.has_value();
    roofs += f && f->is_roof;
    EXPECT_FALSE(f && f->is_downward);  // the ground face stays unframed
  }
  EXPECT_EQ(framed, 5u);
  EXPECT_EQ(roofs, 1u);
  const SolidRegions roof = cluster_planar_regions(s, SurfaceMode::Roofs, 7, 0.0, 1.0);
  ASSERT_EQ(roof.regions.size(), 1u);
  EXPECT_EQ(roof.frames[0]->u_axis, (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(roof.frames[0]->v_axis, (std::array<double, 3>{0, 1, 0}));
}

TEST(RegionFrames, WallAxesAndCounts) {
  // -y wall: U = +x, V = +z.
  auto r = cluster_planar_regions(testing::solid_of(testing::wall(10, 5)), SurfaceMode::Facades, 7, 0, 1);
  ASSERT_TRUE(r.frames[0]);
  EXPECT_EQ(r.frames[0]->u_axis, (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(r.frames[0]->v_axis, (std::array<double, 3>{0, 0, 1}));
  EXPECT_EQ(r.frames[0]->nu, 10u);
  EXPECT_EQ(r.frames[0]->nv, 5u);
  // +x wall: U = +y.
  Mesh m;
  const auto a = m.add(0, 0, 0), b = m.add(0, 4, 0), c = m.add(0, 4, 3), d = m.add(0, 0, 3);
  m.quad(a, b, c, d);
  r = cluster_planar_regions(testing::solid_of(m), SurfaceMode::Facades, 7, 0, 1);
  EXPECT_EQ(r.frames[0]->normal, (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(r.frames[0]->u_axis, (std::array<double, 3>{0, 1, 0}));
  EXPECT_EQ(r.frames[0]->v_axis, (std::array<double, 3>{0, 0, 1}));
  // 10.2 m wide: one more cell.
  r = cluster_planar_regions(testing::solid_of(testing::wall(10.2, 5)), SurfaceMode::Facades, 7, 0, 1);
  EXPECT_EQ(r.frames[0]->nu, 11u);
  // Re-framing at twice the grid changes only the counts.
  const SceneSolid s = testing::solid_of(testing::wall(10.2, 5));
  const auto twice = frame_region(s, r.triangle_normals, r.regions, 0, 2, 7);
  EXPECT_EQ(twice[0]->nu, 6u);
  EXPECT_EQ(twice[0]->nv, 3u);
  EXPECT_EQ(twice[0]->plane_point, r.frames[0]->plane_point);
  EXPECT_EQ(twice[0]->u_min, r.frames[0]->u_min);
  EXPECT_EQ(twice[0]->v_min, r.frames[0]->v_min);
}

Mesh flat_roof(double z, double x0 = 0, double y0 = 0) {
  Mesh m;
  const auto a = m.add(x0, y0, z), b = m.add(x0 + 4, y0, z), c = m.add(x0 + 4, y0 + 3, z), d = m.add(x0, y0 + 3, z);
  m.quad(a, b, c, d);
  return m;
}

TEST(RegionFrames, RoofsNearTheGround) {
  for (const auto& [z, framed] : {std::pair{0.4, false}, std::pair{0.6, true}}) {
    const auto r = cluster_planar_regions(testing::solid_of(flat_roof(z)), SurfaceMode::Roofs, 7, 0.0, 1);
    EXPECT_EQ(r.frames[0].has_value(), framed) << z;
  }
  // A roof sloping from 0.2 m to 3 m: judged by its lowest vertex before version 7.
  Mesh slope;
  const auto a = slope.add(0, 0, 0.2), b = slope.add(10, 0, 0.2), c = slope.add(10, 10, 3), d = slope.add(0, 10, 3);
  slope.quad(a, b, c, d);
  EXPECT_FALSE(cluster_planar_regions(testing::solid_of(slope), SurfaceMode::Roofs, 6, 0, 1).frames[0]);
  EXPECT_TRUE(cluster_planar_regions(testing::solid_of(slope), SurfaceMode::Roofs, 7, 0, 1).frames[0]);
}

TEST(RegionFrames, RotatedRoofFollowsItsSide) {
  const double t = std::numbers::pi / 6;
  const double c = std::cos(t), s = std::sin(t);
  Mesh m;
  std::uint32_t v[4];
  const double corners[4][2] = {{0, 0}, {8, 0}, {8, 3}, {0, 3}};
  for (int k = 0; k < 4; ++k) v[k] = m.add(corners[k][0] * c - corners[k][1] * s, corners[k][0] * s + corners[k][1] * c, 5);
  m.quad(v[0], v[1], v[2], v[3]);
  const auto r = cluster_planar_regions(testing::solid_of(m), SurfaceMode::Roofs, 7, 0, 1);
  const auto& u = r.frames[0]->u_axis;
  // Along one side of the rectangle: parallel to (cos 30°, sin 30°) or to its normal.
  const double along = std::abs(u[0] * c + u[1] * s), across = std::abs(-u[0] * s + u[1] * c);
  EXPECT_TRUE(std::abs(along - 1) < 1e-12 || std::abs(across - 1) < 1e-12);
  EXPECT_GT(std::abs(u[1]), 1e-3);  // not along x
}

// A strip of wall facets, each turned by `step` degrees about z from the one before.
Mesh strips(double step, int count, double length = 0.05) {
  Mesh m;
  double x = 0, y = 0, heading = 0;
  std::uint32_t lo = m.add(x, y, 0), hi = m.add(x, y, 3);
  for (int k = 0; k < count; ++k) {
    const double r = heading * std::numbers::pi / 180;
    x += length * std::cos(r);
    y += length * std::sin(r);
    const std::uint32_t lo2 = m.add(x, y, 0), hi2 = m.add(x, y, 3);
    m.quad(lo, lo2, hi2, hi);
    lo = lo2;
    hi = hi2;
    heading += step;
  }
  return m;
}

TEST(PlanarRegions, GrowingComparesWithTheSeed) {
  // 0°, 3°, 6°: the 3° strip joins the seed, the 6° one (3° from its neighbour) does not.
  auto r = cluster_planar_regions(testing::solid_of(strips(3, 3)), SurfaceMode::Facades, 7, 0, 1);
  ASSERT_EQ(r.regions.size(), 2u);
  std::vector<std::size_t> sizes{r.regions[0].size(), r.regions[1].size()};
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 4}));
  // A neighbour whose centroid lies 1 cm off the seed's plane joins; at 3 cm it does not.
  for (const auto& [off, regions] : {std::pair{0.01, 1u}, std::pair{0.03, 2u}}) {
    Mesh m;
    const auto a = m.add(0, 0, 0), b = m.add(4, 0, 0), c = m.add(0, 0, 4), d = m.add(4, 3 * off, 4);
    m.faces = {a, b, c, b, d, c};
    r = cluster_planar_regions(testing::solid_of(m), SurfaceMode::Facades, 7, 0, 1);
    EXPECT_EQ(r.regions.size(), regions) << off;
  }
}

TEST(PlanarRegions, Keys) {
  EXPECT_EQ(rounded_key(0.5), 1);
  EXPECT_EQ(rounded_key(-0.5), -1);
  EXPECT_EQ(rounded_key(-0.4), 0);
  EXPECT_EQ(rounded_key(std::nan("")), 0);
  EXPECT_EQ(rounded_key(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(rounded_key(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(kCosFiveDegrees, 0.996194698091746);
  EXPECT_GT(kCosFiveDegrees, std::cos(5 * std::numbers::pi / 180));
}

TEST(PlanarRegions, DegenerateAndVertexTouching) {
  Mesh m;
  const auto a = m.add(0, 0, 0), b = m.add(1, 0, 0), c = m.add(2, 0, 0);
  m.faces = {a, b, c};
  auto r = cluster_planar_regions(testing::solid_of(m), SurfaceMode::All, 7, 0, 1);
  EXPECT_TRUE(r.regions.empty());
  EXPECT_EQ(r.triangle_normals[0], (std::array<double, 3>{0, 0, 0}));
  // Two coplanar triangles sharing only a vertex: two regions.
  Mesh v;
  const auto p = v.add(0, 0, 0), q = v.add(1, 0, 0), s = v.add(1, 0, 1), t = v.add(2, 0, 1), u = v.add(2, 0, 2);
  v.faces = {p, q, s, s, t, u};
  r = cluster_planar_regions(testing::solid_of(v), SurfaceMode::Facades, 7, 0, 1);
  EXPECT_EQ(r.regions.size(), 2u);
}

TEST(RegionFrames, MinimumRectangleFirstEdgeWins) {
  // An axis-aligned rectangle: the first hull edge from the smallest point runs along +x.
  EXPECT_EQ(min_rectangle_direction({{0, 0}, {4, 0}, {4, 3}, {0, 3}, {4, 3}, {0, 0}}),
            (std::array<double, 2>{1, 0}));
  EXPECT_EQ(min_rectangle_direction({}), (std::array<double, 2>{1, 0}));
  EXPECT_EQ(min_rectangle_direction({{1, 1}, {1, 1}}), (std::array<double, 2>{1, 0}));
  // Collinear points: one hull edge, pointing from the smallest point.
  EXPECT_EQ(min_rectangle_direction({{0, 2}, {0, 0}, {0, 1}}), (std::array<double, 2>{0, 1}));
  EXPECT_EQ(wide_cell_count(std::nan("")), 1u);
  EXPECT_EQ(wide_cell_count(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(cell_count(1e30), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(cell_count(-3), 1u);
}

}  // namespace
}  // namespace om::synthesis
