/*
 * Tests how sensors are placed on one planar region. Most tests build a small mesh, cluster it
 * into planar regions, and run build_region_sensors on one region. They then check the sensor
 * points, cell areas, cell map, per-cell clipped triangles and the outline. The CellClipper tests
 * compare clip_cell_to_triangle against an exact rational clipper on thousands of random
 * triangles. They also check the whole-cell and miss cases.
 */
#include "synthesis/region_sensors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <random>
#include <tuple>

#include "synthesis/regions.h"
#include "synthesis_fixtures.h"

namespace om::synthesis {
namespace {

using surfgrid::SurfaceMode;

// Keeps the solid and its regions together with the build, so that a test can look at any of the
// three.
struct Walked {
  SceneSolid solid;
  SolidRegions regions;
  RegionBuild build;
};

// Clusters with a ground level of 0 and the params' grid size, then walks region `region` against
// its own frame. The context keeps &p, the by-value parameter, which lives for the whole call.
// regions.at and frames.at throw if the index is out of range.
Walked walk(const testing::Mesh& m, surfgrid::SurfgridParams p, std::size_t region = 0) {
  Walked w{testing::solid_of(m), {}, {}};
  w.regions = cluster_planar_regions(w.solid, p.mode, p.surfgrid_version, 0.0, p.grid_size);
  const WalkContext ctx{w.solid.vertices, w.solid.triangles, &p, p.grid_size, {}};
  w.build = build_region_sensors(ctx, w.regions.regions.at(region), w.regions.frames.at(region));
  return w;
}

// Unit grid, a 0.25 offset and a 1000-sensor cap; every other field keeps its default.
surfgrid::SurfgridParams params(double grid = 1.0) {
  surfgrid::SurfgridParams p;
  p.grid_size = grid;
  p.offset = 0.25;
  p.max_sensors = 1000;
  return p;
}

TEST(RegionWalk, TenByFiveWall) {
  const Walked w = walk(testing::wall(10, 5), params());
  ASSERT_TRUE(w.build.sensors);
  const RegionSensors& s = *w.build.sensors;
  ASSERT_EQ(s.points.size(), 50u);
  EXPECT_EQ(s.cell_map.size(), 50u);
  for (std::size_t k = 0; k < 50; ++k) {
    EXPECT_NEAR(s.cell_area[k], 1.0f, 1e-6f);
    EXPECT_EQ(s.cell_map[k], k);
    // Cells run u-fastest: k = 23 is column 3, row 2, so its centre is (3.5, 2.5) in x and z.
    EXPECT_NEAR(s.points[k][0], 0.5 + double(k % 10), 1e-12);
    EXPECT_NEAR(s.points[k][1], -0.25, 1e-12);  // moved by the offset along -y
    EXPECT_NEAR(s.points[k][2], 0.5 + double(k / 10), 1e-12);
    // Counts are in floats, three xyz corners per triangle, so each cell holds whole triangles.
    EXPECT_EQ(s.cell_tri_counts[k] % 9, 0u);
  }
  // Cell (9, 0) lies wholly inside the lower triangle: its square, fanned from (ulo, vlo).
  const std::size_t start = std::accumulate(s.cell_tri_counts.begin(), s.cell_tri_counts.begin() + 9, std::size_t{0});
  // 18 floats are two triangles: the square fanned into two.
  ASSERT_EQ(s.cell_tri_counts[9], 18u);
  const std::vector<float> square(s.cell_tris.begin() + static_cast<std::ptrdiff_t>(start),
                                  s.cell_tris.begin() + static_cast<std::ptrdiff_t>(start + 18));
  EXPECT_EQ(square, (std::vector<float>{9, -0.25f, 0, 10, -0.25f, 0, 10, -0.25f, 1,
                                        9, -0.25f, 0, 10, -0.25f, 1, 9, -0.25f, 1}));
  // The origin is the first sensor, the centre of cell (0, 0) after the offset.
  EXPECT_EQ(s.origin, (std::array<double, 3>{0.5, -0.25, 0.5}));
}

TEST(RegionWalk, HalfCoveredColumn) {
  // 10.5 m at grid 1 needs 11 columns; the last covers only x in [10, 10.5].
  const Walked w = walk(testing::wall(10.5, 5), params());
  const RegionSensors& s = *w.build.sensors;
  ASSERT_EQ(s.nu, 11u);
  ASSERT_EQ(s.points.size(), 55u);
  for (std::size_t j = 0; j < 5; ++j) {
    // The last column of row j: 11 per row, so row 2 gives k = 32.
    const std::size_t k = 11 * j + 10;
    EXPECT_NEAR(s.cell_area[k], 0.5f, 1e-6f);
    // The sensor sits at the centre of the covered half, (10 + 10.5) / 2, not at the cell centre
    // 10.5.
    EXPECT_NEAR(s.points[k][0], 10.25, 1e-9);
  }
}

// A strip x in [0, w] of a one-cell wall covers w of the cell. The test is strict: a strip of
// 1/16 (exact in binary) is not kept at min_coverage 1/16.
TEST(RegionWalk, CoverageIsStrict) {
  for (const auto& [width, min_coverage, kept] :
       {std::tuple{0.049, 0.05, false}, std::tuple{0.051, 0.05, true}, std::tuple{0.0625, 0.0625, false},
        std::tuple{0.0625, 0.0624, true}}) {
    auto p = params();
    p.min_coverage = min_coverage;
    const Walked w = walk(testing::wall(width, 1), p);
    EXPECT_EQ(w.build.sensors.has_value(), kept) << width << " " << min_coverage;
    if (kept) {
      // The kept cell's area is the strip's width times its height of 1, cast to float.
      EXPECT_EQ(w.build.sensors->cell_area[0], static_cast<float>(width));
    }
  }
}

TEST(RegionWalk, DiagonalCellGetsBothPiecesInOrder) {
  testing::Mesh m;  // a 1 × 1 wall split along its diagonal
  const auto a = m.add(0, 0, 0), b = m.add(1, 0, 0), c = m.add(1, 0, 1), d = m.add(0, 0, 1);
  m.quad(a, b, c, d);
  auto p = params();
  // Zero offset keeps the sensor in the wall's plane.
  p.offset = 0;
  const Walked w = walk(m, p);
  const RegionSensors& s = *w.build.sensors;
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_NEAR(s.cell_area[0], 1.0f, 1e-6f);
  EXPECT_NEAR(s.points[0][0], 0.5, 1e-12);
  EXPECT_NEAR(s.points[0][2], 0.5, 1e-12);
  // The lower triangle's piece (z ≤ x) first, then the upper one's.
  ASSERT_GE(s.cell_tris.size(), 18u);
  // Each corner of the first triangle in cell_tris is checked, stepping 3 floats at a time. Its z
  // (index +2) may not exceed its x.
  for (std::size_t k = 0; k < 9; k += 3) EXPECT_LE(s.cell_tris[k + 2], s.cell_tris[k] + 1e-6f);
  // The last three corners, the last triangle, belong to the upper piece, where z ≥ x.
  for (std::size_t k = s.cell_tris.size() - 9; k < s.cell_tris.size(); k += 3) {
    EXPECT_GE(s.cell_tris[k + 2], s.cell_tris[k] - 1e-6f);
  }
}

TEST(RegionWalk, CentreTestOnAnEdge) {
  // Partial cells off: the centre (0.5, 0.5) lies on the shared diagonal.
  testing::Mesh m;
  const auto a = m.add(0, 0, 0), b = m.add(1, 0, 0), c = m.add(1, 0, 1);
  m.faces = {a, b, c};
  auto p = params();
  p.partial_cells = false;
  const Walked w = walk(m, p);
  ASSERT_TRUE(w.build.sensors);
  // Sensors are returned but hold no cell: a centre on the triangle's edge does not count as
  // covered.
  EXPECT_TRUE(w.build.sensors->cell_area.empty());
  EXPECT_TRUE(w.build.sensors->cell_tris.empty());
  EXPECT_EQ(w.build.sensors->cell_tri_counts.size(), 0u);
}

TEST(RegionWalk, Outline) {
  const Walked w = walk(testing::wall(2, 1), params());
  const auto& o = w.build.sensors->outline;
  // The outline is the region's two triangles as (u, v) pairs: (0,0),(2,0),(2,1) then
  // (0,0),(2,1),(0,1).
  EXPECT_EQ(o, (std::vector<float>{0, 0, 2, 0, 2, 1, 0, 0, 2, 1, 0, 1}));
}

TEST(RegionWalk, NegativeCoverageNeverPlacesEmptyCells) {
  // An L of three cells in a 2 × 2 grid (cell (1, 1) empty): min_coverage -1 must not add a NaN
  // sensor there.
  testing::Mesh m;
  const auto p00 = m.add(0, 0, 0), p10 = m.add(1, 0, 0), p20 = m.add(2, 0, 0), p01 = m.add(0, 0, 1);
  const auto p11 = m.add(1, 0, 1), p21 = m.add(2, 0, 1), p02 = m.add(0, 0, 2), p12 = m.add(1, 0, 2);
  m.quad(p00, p10, p11, p01);
  m.quad(p10, p20, p21, p11);
  m.quad(p01, p11, p12, p02);
  auto p = params();
  p.min_coverage = -1;
  const Walked w = walk(m, p);
  const RegionSensors& s = *w.build.sensors;
  EXPECT_EQ(s.points.size(), 3u);
  for (const auto& q : s.points) EXPECT_FALSE(std::isnan(q[0]));
  // Cell (1, 1) is index 1 + 2·1 = 3 in the row-major 2 × 2 grid.
  EXPECT_EQ(s.cell_map[3], kNoSensor);
}

// ---- the clipper against exact rational arithmetic ----------------------------------------

struct Q {  // n / d, d > 0
  // Inputs are eighths, so norm keeps numerators and denominators small.
  __int128 n, d;
};
// Returns 1 rather than 0 when both arguments are zero, so norm never divides by zero.
__int128 gcd(__int128 a, __int128 b) {
  if (a < 0) a = -a;
  while (b) {
    const __int128 t = a % b;
    a = b;
    b = t;
  }
  return a == 0 ? 1 : a;
}
// Moving the sign into n keeps d > 0, so the sign of n alone is the sign of the value.
Q norm(__int128 n, __int128 d) {
  if (d < 0) n = -n, d = -d;
  const __int128 g = gcd(n, d);
  return {n / g, d / g};
}
Q operator+(Q a, Q b) { return norm(a.n * b.d + b.n * a.d, a.d * b.d); }
Q operator-(Q a, Q b) { return norm(a.n * b.d - b.n * a.d, a.d * b.d); }
Q operator*(Q a, Q b) { return norm(a.n * b.n, a.d * b.d); }
Q operator/(Q a, Q b) { return norm(a.n * b.d, a.d * b.n); }
double to_double(Q a) { return double(a.n) / double(a.d); }
using QP = std::array<Q, 2>;

// Convex polygon ∩ half-plane left of e -> f, exactly.
std::vector<QP> clip_exact(const std::vector<QP>& poly, QP e, QP f) {
  // Only the numerator is kept. Its sign is the cross product's, since d > 0; positive means left
  // of e -> f.
  const auto side = [&](const QP& p) { return ((f[0] - e[0]) * (p[1] - e[1]) - (f[1] - e[1]) * (p[0] - e[0])).n; };
  std::vector<QP> out;
  for (std::size_t k = 0; k < poly.size(); ++k) {
    const QP& g = poly[k];
    const QP& h = poly[(k + 1) % poly.size()];
    const auto sg = side(g), sh = side(h);
    // A vertex on the line (sg == 0) is kept. A crossing is added only on a strict sign change, so
    // such a vertex is not added twice.
    if (sg >= 0) out.push_back(g);
    if ((sg > 0 && sh < 0) || (sg < 0 && sh > 0)) {
      const Q a = (f[0] - e[0]) * (g[1] - e[1]) - (f[1] - e[1]) * (g[0] - e[0]);
      const Q b = (f[0] - e[0]) * (h[1] - e[1]) - (f[1] - e[1]) * (h[0] - e[0]);
      // The cross product falls linearly from a at g to b at h, so t = a / (a - b) is where it is
      // zero. For a = 2 and b = -2, t = 1/2.
      const Q t = a / (a - b);
      out.push_back({g[0] + (h[0] - g[0]) * t, g[1] + (h[1] - g[1]) * t});
    }
  }
  return out;
}

TEST(CellClipper, AreasMatchExactRationals) {
  std::mt19937 rng(7);
  // From -1.5 to 2.5, so triangles may hold, cut or miss the cell.
  std::uniform_int_distribution<int> coord(-12, 20);  // eighths of a cell around [0, 1]
  ClipScratch scratch;
  for (int trial = 0; trial < 3000; ++trial) {
    std::array<QP, 3> t;
    for (auto& p : t) p = {norm(coord(rng), 8), norm(coord(rng), 8)};
    const Q twice_area = (t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]);
    if (twice_area.n == 0) continue;
    // A negative signed area means clockwise. The swap makes the triangle counter-clockwise, so
    // its inside is left of each edge, the side clip_exact keeps.
    if (twice_area.n < 0) std::swap(t[1], t[2]);
    std::vector<QP> exact{{norm(0, 1), norm(0, 1)}, {norm(1, 1), norm(0, 1)}, {norm(1, 1), norm(1, 1)}, {norm(0, 1), norm(1, 1)}};
    // Clipping the unit square by each of the three edges in turn leaves the exact intersection.
    for (int e = 0; e < 3 && !exact.empty(); ++e) exact = clip_exact(exact, t[e], t[(e + 1) % 3]);
    Q area = norm(0, 1);
    for (std::size_t k = 0; exact.size() >= 3 && k < exact.size(); ++k) {
      const QP& a = exact[k];
      const QP& b = exact[(k + 1) % exact.size()];
      // Shoelace sum: twice the signed area, kept as an exact rational.
      area = area + (a[0] * b[1] - a[1] * b[0]);
    }
    const std::array<UV, 3> tri{UV{to_double(t[0][0]), to_double(t[0][1])}, UV{to_double(t[1][0]), to_double(t[1][1])},
                                UV{to_double(t[2][0]), to_double(t[2][1])}};
    const auto poly = clip_cell_to_triangle({UV{0, 0}, UV{1, 0}, UV{1, 1}, UV{0, 1}}, tri, scratch);
    double d = 0;
    for (std::size_t k = 0; k < poly.size(); ++k) {
      const UV& a = poly[k];
      const UV& b = poly[(k + 1) % poly.size()];
      d += a[0] * b[1] - a[1] * b[0];
    }
    // Fewer than three vertices enclose nothing, which matches the empty exact polygon.
    const double got = poly.size() >= 3 ? std::abs(d) * 0.5 : 0.0;
    EXPECT_NEAR(got, std::abs(to_double(area)) * 0.5, 1e-12) << trial;
  }
}

TEST(CellClipper, WholeCellAndMiss) {
  ClipScratch scratch;
  const std::array<UV, 4> cell{UV{0, 0}, UV{1, 0}, UV{1, 1}, UV{0, 1}};
  // A triangle that holds the whole cell returns its four corners unchanged and in order. A
  // triangle clear of the cell returns nothing.
  const auto whole = clip_cell_to_triangle(cell, {UV{-1, -1}, UV{5, -1}, UV{-1, 5}}, scratch);
  EXPECT_EQ(std::vector<UV>(whole.begin(), whole.end()), std::vector<UV>(cell.begin(), cell.end()));
  EXPECT_TRUE(clip_cell_to_triangle(cell, {UV{2, 0}, UV{3, 0}, UV{2, 1}}, scratch).empty());
}

}  // namespace
}  // namespace om::synthesis
