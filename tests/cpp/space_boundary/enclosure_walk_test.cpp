/*
 * Tests the enclosure walk: ray_crossing on a single triangle, the uniform grid that
 * enclosure_grid_init builds over a triangle set, the cell order of enclosure_walk_cells along a
 * ray, and count_open_directions, which counts directions from a point that meet no triangle. The
 * grid stores its triangle lists in offset form through cell_start and cell_triangles. When a
 * listing budget is exceeded, some triangles go to a side list instead, and one test checks that
 * this gives the same counts as full listing. Another test checks that a 200 km input stays within
 * the cell and listing caps.
 */
#include "space_boundary/enclosure_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace om::space_boundary {
namespace {

using Cells = std::vector<std::array<std::uint64_t, 3>>;

// Flattens three points into the nine-double layout, as a, then b, then c.
Triangle9 tri(Point3 a, Point3 b, Point3 c) { return {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]}; }

// ray_crossing takes vertex a and the two edge vectors b - a and c - a, so this adapter derives
// them from the flat triangle.
std::optional<Crossing> cross(const Point3& o, const Point3& d, const Triangle9& t, double eps) {
  const Point3 a{t[0], t[1], t[2]};
  return ray_crossing(o, d, a, minus3({t[3], t[4], t[5]}, a), minus3({t[6], t[7], t[8]}, a), eps);
}

TEST(EnclosureWalk, CrossingTestTable) {
  // The unit triangle in z = 1, wound counter-clockwise seen from above (its normal points up).
  const Triangle9 up = tri({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
  // The same triangle with its last two vertices swapped, so its normal points down.
  const Triangle9 down = tri({0, 0, 1}, {0, 1, 1}, {1, 0, 1});
  // From z = 0 straight up, low is hit at t = 1e-6, which is refused, while lower at t = 2e-6 is
  // accepted.
  const Triangle9 low = tri({0, 0, 1e-6}, {1, 0, 1e-6}, {0, 1, 1e-6});
  const Triangle9 lower = tri({0, 0, 2e-6}, {1, 0, 2e-6}, {0, 1, 2e-6});
  struct Case {
    const char* name;
    Point3 o, d;
    const Triangle9* t;
    double eps;
    bool hit;
    double t_expected;
    bool exits;
  };
  // Nearly parallel to `up`: det = -1e-13, between the gate's threshold and the walk's.
  const Point3 grazing_o{-1e13 + 0.25, 0.25, 0}, grazing_d{1, 0, 1e-13};
  // exits is true when the ray runs along the face normal. Going up through `up` gives exits, and
  // going down from z = 3 gives t = 2 and an entry. The u and v bounds are inclusive, so edges and
  // corners count. The grazing ray reaches z = 1 at t = 1 / 1e-13 = 1e13, where x has returned to
  // 0.25.
  const Case cases[] = {
      {"going up through a face that looks up leaves", {0.25, 0.25, 0}, {0, 0, 1}, &up, 1e-12, true, 1, true},
      {"the other winding enters", {0.25, 0.25, 0}, {0, 0, 1}, &down, 1e-12, true, 1, false},
      {"going down through a face that looks up enters", {0.25, 0.25, 3}, {0, 0, -1}, &up, 1e-12, true, 2, false},
      {"behind the origin", {0.25, 0.25, 2}, {0, 0, 1}, &up, 1e-12, false, 0, false},
      {"t of exactly 1e-6 is no crossing", {0.25, 0.25, 0}, {0, 0, 1}, &low, 1e-12, false, 0, false},
      {"t of 2e-6 is", {0.25, 0.25, 0}, {0, 0, 1}, &lower, 1e-12, true, 2e-6, true},
      {"u below 0", {-0.01, 0.5, 0}, {0, 0, 1}, &up, 1e-12, false, 0, false},
      {"v below 0", {0.5, -0.01, 0}, {0, 0, 1}, &up, 1e-12, false, 0, false},
      {"u + v above 1", {0.6, 0.6, 0}, {0, 0, 1}, &up, 1e-12, false, 0, false},
      {"on the long edge counts", {0.5, 0.5, 0}, {0, 0, 1}, &up, 1e-12, true, 1, true},
      {"on a corner counts", {0, 0, 0}, {0, 0, 1}, &up, 1e-12, true, 1, true},
      {"parallel", {0.25, 0.25, 1}, {1, 0, 0}, &up, 1e-12, false, 0, false},
      {"det 1e-13 misses the gate's threshold", grazing_o, grazing_d, &up, 1e-12, false, 0, false},
      {"and meets the walk's", grazing_o, grazing_d, &up, kWalkDetEpsilon, true, 1e13, true},
  };
  for (const Case& c : cases) {
    const auto got = cross(c.o, c.d, *c.t, c.eps);
    ASSERT_EQ(got.has_value(), c.hit) << c.name;
    if (!c.hit) continue;
    // The tolerance scales with t, so the 1e13 case allows an absolute error of 10.
    EXPECT_NEAR(got->t, c.t_expected, 1e-12 * std::max(1.0, c.t_expected)) << c.name;
    EXPECT_EQ(got->exits, c.exits) << c.name;
  }
}

// Triangles spanning [0, 8]^3: cells of 0.25 m from the origin, 33 a side.
EnclosureGrid cube_grid() {
  // The vertices span 0 to 8 on every axis; with 0.25 cells that is 32 spans plus one, giving 33
  // cells a side.
  const std::vector<Triangle9> t{tri({0, 0, 0}, {8, 0, 0}, {0, 8, 8}), tri({8, 8, 8}, {0, 8, 0}, {8, 0, 8})};
  return enclosure_grid_init(t);
}

TEST(EnclosureWalk, GridShape) {
  const EnclosureGrid g = cube_grid();
  EXPECT_EQ(g.cell_size, 0.25);
  EXPECT_EQ(g.nx, 33u);
  EXPECT_EQ(g.ny, 33u);
  EXPECT_EQ(g.nz, 33u);
  EXPECT_EQ(g.origin, (Point3{0, 0, 0}));
  // The box diagonal, sqrt(3 * 8^2) ≈ 13.86, plus 1.
  EXPECT_DOUBLE_EQ(g.max_length, std::sqrt(3 * 64.0) + 1);
  // Cell c's triangles are cell_triangles[cell_start[c] .. cell_start[c+1]), which is why
  // cell_start has one entry more than there are cells.
  ASSERT_EQ(g.cell_start.size(), g.cell_count() + 1);
  EXPECT_TRUE(g.side.empty());
  // Each cell's list ascends.
  for (std::size_t c = 0; c < g.cell_count(); ++c) {
    for (std::uint64_t k = g.cell_start[c] + 1; k < g.cell_start[c + 1]; ++k) {
      EXPECT_LT(g.cell_triangles[k - 1], g.cell_triangles[k]);
    }
  }

  // With no triangles there is still one cell of size 1, and both of its offsets are 0.
  const EnclosureGrid empty = enclosure_grid_init({});
  EXPECT_EQ(empty.cell_count(), 1u);
  EXPECT_EQ(empty.cell_size, 1.0);
  EXPECT_EQ(empty.max_length, 1.0);
  EXPECT_EQ(empty.cell_start, (std::vector<std::uint64_t>{0, 0}));
}

TEST(EnclosureWalk, TiesGoToXThenY) {
  const EnclosureGrid g = cube_grid();
  struct Case {
    const char* name;
    Point3 o, d;
    Cells first;
  };
  // From 0.125 in 0.25 cells, each axis with a component of 1 reaches its boundary at t = 0.125,
  // so these boundaries tie and x steps before y, and y before z. In the no-tie case, z starts at
  // 0.2 and reaches 0.25 at t = 0.05, so it steps first.
  const Case cases[] = {
      {"x and y tie: x first", {0.125, 0.125, 0.125}, {1, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}}},
      {"all three tie: x, y, then z", {0.125, 0.125, 0.125}, {1, 1, 1},
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {2, 2, 2}}},
      {"y and z tie: y first", {0.125, 0.125, 0.125}, {0, 1, 1}, {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 2, 1}}},
      {"x and z tie: x first", {0.125, 0.125, 0.125}, {1, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {2, 0, 1}}},
      {"going down and left", {0.875, 0.875, 0.875}, {-1, -1, 0}, {{3, 3, 3}, {2, 3, 3}, {2, 2, 3}, {1, 2, 3}}},
      {"no tie: z strictly first", {0.125, 0.125, 0.2}, {1, 1, 1}, {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}}},
      {"entering from outside starts at the entry cell", {-1, 0.125, 0.125}, {1, 0, 0}, {{0, 0, 0}, {1, 0, 0}}},
  };
  for (const Case& c : cases) {
    const Cells walked = enclosure_walk_cells(g, c.o, c.d);
    ASSERT_GE(walked.size(), c.first.size()) << c.name;
    EXPECT_EQ(Cells(walked.begin(), walked.begin() + static_cast<std::ptrdiff_t>(c.first.size())), c.first) << c.name;
  }
  // Leaving the box or passing max_length ends the walk: every walk is finite and in range.
  const Cells diagonal = enclosure_walk_cells(g, {0.125, 0.125, 0.125}, {1, 1, 1});
  // The diagonal walk ends at the far corner cell, index 32 on each axis.
  EXPECT_EQ(diagonal.back(), (std::array<std::uint64_t, 3>{32, 32, 32}));
  // This ray starts outside the box and heads away in -x, so it never meets the box.
  EXPECT_TRUE(enclosure_walk_cells(g, {-1, -1, -1}, {-1, 0.3, 0.3}).empty());  // misses the box
  // The ray moves only in z at x = -1, outside the box's x range, so no cell is visited.
  EXPECT_TRUE(enclosure_walk_cells(g, {-1, 4, 4}, {0, 0, 1}).empty());         // parallel, outside in x
}

TEST(EnclosureWalk, OpenDirections) {
  // A closed box around (5, 5, 5): every direction from inside is blocked, from far above every
  // upward one is open.
  std::vector<Triangle9> shell;
  const auto quad = [&](Point3 a, Point3 b, Point3 c, Point3 d) {
    shell.push_back(tri(a, b, c));
    shell.push_back(tri(a, c, d));
  };
  // Six faces of the cube [0, 10]^3, two triangles each, so (5, 5, 5) is enclosed on all sides.
  quad({0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0});
  quad({0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10});
  quad({0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10});
  quad({0, 10, 0}, {0, 10, 10}, {10, 10, 10}, {10, 10, 0});
  quad({0, 0, 0}, {0, 0, 10}, {0, 10, 10}, {0, 10, 0});
  quad({10, 0, 0}, {10, 10, 0}, {10, 10, 10}, {10, 0, 10});
  const EnclosureGrid g = enclosure_grid_init(shell);
  std::vector<Point3> dirs;
  for (int i = 0; i < 32; ++i) {
    // 32 directions over the upper hemisphere, with z stepping from 1/64 to 63/64 and phi turning
    // by a fixed angle each step; all of them point upward.
    const double z = (i + 0.5) / 32, phi = 2.399963229728653 * i + 0.3, r = std::sqrt(1 - z * z);
    dirs.push_back({r * std::cos(phi), r * std::sin(phi), z});
  }
  const std::uint64_t all = ~std::uint64_t{0};
  // The last argument caps the count: from above the box, 32 open directions report 32 with all, 1
  // with 1 and 0 with 0.
  EXPECT_EQ(count_open_directions(g, {5, 5, 5}, dirs, all), 0u);
  EXPECT_EQ(count_open_directions(g, {5, 5, 5}, dirs, 1), 0u);
  EXPECT_EQ(count_open_directions(g, {5, 5, 50}, dirs, all), 32u);  // outside the box, missing it
  EXPECT_EQ(count_open_directions(g, {5, 5, 50}, dirs, 1), 1u);
  EXPECT_EQ(count_open_directions(g, {5, 5, 50}, dirs, 0), 0u);
  // Beside the box at mid height: the directions that reach the wall are blocked.
  const std::uint64_t beside = count_open_directions(g, {-1, 5, 1}, dirs, all);
  EXPECT_GT(beside, 0u);
  EXPECT_LT(beside, 32u);
  // An index without triangles blocks nothing.
  EXPECT_EQ(count_open_directions(enclosure_grid_init({}), {0.5, 0.5, 0.5}, dirs, all), 32u);
}

// The side list answers as full listing does: the same counts, from random origins, through a
// random triangle soup, when every triangle (or only the widest) goes to the side.
TEST(EnclosureWalk, SideListKeepsEveryVerdict) {
  // A fixed seed keeps the soup and the sampled origins the same on every run.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> at(0, 40), small(-3, 3), wide(-40, 40);
  std::vector<Triangle9> soup;
  for (int k = 0; k < 60; ++k) {
    const Point3 a{at(rng), at(rng), at(rng) * 0.5};
    // Every tenth triangle spreads over ±40, so a few large triangles cover many cells.
    auto& spread = k % 10 == 0 ? wide : small;
    soup.push_back(tri(a, {a[0] + spread(rng), a[1] + spread(rng), a[2] + spread(rng)},
                       {a[0] + spread(rng), a[1] + spread(rng), a[2] + spread(rng)}));
  }
  const EnclosureGrid full = enclosure_grid_init(soup);
  ASSERT_TRUE(full.side.empty());
  std::vector<Point3> dirs;
  for (int i = 0; i < 32; ++i) {
    const double z = (i + 0.5) / 32, phi = 2.399963229728653 * i + 0.3, r = std::sqrt(1 - z * z);
    dirs.push_back({r * std::cos(phi), r * std::sin(phi), z});
  }
  // Budgets of 0 and 2000 both force part of the soup onto the side list, and the listings stay
  // within the budget.
  for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{2000}}) {
    const EnclosureGrid bounded = enclosure_grid_init(soup, budget);
    ASSERT_FALSE(bounded.side.empty());
    EXPECT_LE(bounded.cell_triangles.size(), budget);
    for (int trial = 0; trial < 300; ++trial) {
      const Point3 o{at(rng), at(rng), at(rng) * 0.5};
      for (std::size_t d = 0; d < dirs.size(); ++d) {
        const std::span<const Point3> one(&dirs[d], 1);
        // Each direction is tested on its own with a cap of 1, so any differing verdict is
        // reported with its budget, trial and direction.
        ASSERT_EQ(count_open_directions(bounded, o, one, 1), count_open_directions(full, o, one, 1))
            << "budget " << budget << " trial " << trial << " direction " << d;
      }
    }
  }
}

// A 200 km plate: the cells grow until at most 2^21 fit, and its triangles, each spanning the
// whole grid, go to the side list instead of listing themselves millions of times.
TEST(EnclosureWalk, PlateStaysBounded) {
  std::vector<Triangle9> plate;
  const double r = 99999;
  for (const double z : {0.0, 1.0}) {
    // Two squares of side 2 * 99999 at z = 0 and z = 1, each split into two triangles.
    plate.push_back(tri({-r, -r, z}, {r, -r, z}, {r, r, z}));
    plate.push_back(tri({-r, -r, z}, {r, r, z}, {-r, r, z}));
  }
  const EnclosureGrid g = enclosure_grid_init(plate);
  // The grid stays within kEnclosureMaxCells and kEnclosureListingsFloor, and its cells grow past
  // 4 m.
  EXPECT_LE(g.cell_count(), kEnclosureMaxCells);
  EXPECT_GT(g.cell_size, 4.0);
  EXPECT_LE(g.cell_triangles.size(), kEnclosureListingsFloor);
  EXPECT_FALSE(g.side.empty());
  std::vector<Point3> up{{0.001, 0.002, 1}};
  // At z = 0.5 the upward ray meets the z = 1 sheet; at z = 2 it starts above both sheets.
  EXPECT_EQ(count_open_directions(g, {5, 5, 0.5}, up, 1), 0u);  // between the sheets: blocked
  EXPECT_EQ(count_open_directions(g, {5, 5, 2}, up, 1), 1u);
}

}  // namespace
}  // namespace om::space_boundary
