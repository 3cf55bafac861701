// The floor-hit index past its entry budget answers as the full cell lists do; the merge sort
// keeps stable order for finite keys and survives NaN; the count at 1 and N threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "interior_parts/grid.h"
#include "interior_parts/merge_sort.h"

namespace om::interior {
namespace {

// Runs floor_sensor_grid with the given hit-index entry budget and policy. A refusal fails the
// test and returns an empty list, which never equals the non-empty full result.
std::vector<Point3> grid(const std::vector<FloorMesh>& meshes, std::uint64_t budget,
                         ExecutionPolicy policy, double s = 0.37) {
  SensorGridOptions o;
  o.grid_size = s;
  o.index_entry_budget = budget;
  o.policy = policy;
  auto points = floor_sensor_grid(o, meshes);
  EXPECT_TRUE(points.ok());
  return points.ok() ? points.value() : std::vector<Point3>{};
}

// Triangles at random heights, one mesh each, so every triangle bounds the grid.
std::vector<FloorMesh> random_floor(std::mt19937& rng, int triangles) {
  std::uniform_real_distribution<double> coord(-20, 20);
  std::vector<FloorMesh> floor;
  for (int t = 0; t < triangles; ++t) {
    // Each triangle is flat at its own height in [0, 0.5), and its corners are drawn in [-20, 20).
    const double z = std::uniform_real_distribution<double>(0, 0.5)(rng);
    FloorMesh m;
    for (int k = 0; k < 3; ++k) m.positions.push_back({coord(rng), coord(rng), z});
    m.triangles.push_back({0, 1, 2});
    floor.push_back(std::move(m));
  }
  return floor;
}

TEST(InteriorGrid, IndexPastItsBudgetGivesTheSamePoints) {
  std::mt19937 rng(7);
  for (const int triangles : {1, 5, 40, 300}) {
    const std::vector<FloorMesh> floor = random_floor(rng, triangles);
    // The default budget kHitIndexEntryBudget gives the reference points. Budgets of 0, 1 and 50
    // entries must reproduce them exactly, including their order.
    const auto full = grid(floor, kHitIndexEntryBudget, ExecutionPolicy::Sequential);
    ASSERT_FALSE(full.empty());
    for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{50}}) {
      EXPECT_EQ(grid(floor, budget, ExecutionPolicy::Sequential), full) << triangles << " " << budget;
    }
    // A budget of 0 under the parallel policy must also give the same list.
    EXPECT_EQ(grid(floor, 0, ExecutionPolicy::Parallel), full);
  }
}

TEST(InteriorGrid, IndexSumsEntriesIn64Bits) {
  // 70,000 slivers all spanning the index: the full lists would need 4.9e9 entries.
  std::vector<HitCandidate> c(70000);
  for (std::size_t i = 0; i < c.size(); ++i) {
    const double y = 10.0 * static_cast<double>(i + 1) / 70000.0;
    HitCandidate k{};
    k.bx = 10;
    k.by = y;
    k.cx = 10 - y * 1e-3;
    k.cy = 10;
    k.nz = 1;
    k.delta = -1;
    c[i] = k;
  }
  // With the default budget the full entry count exceeds 4e9. That is past 2^32 (about 4.29e9), so
  // the test shows the count is kept in 64 bits without wrapping.
  const FloorHitIndex index(std::move(c), kHitIndexEntryBudget);
  EXPECT_EQ(index.cells_per_side(), 265u);
  EXPECT_GT(index.full_entry_count(), std::uint64_t{4'000'000'000});
  EXPECT_GT(index.wide_count(), 60000u);
}

TEST(InteriorGrid, MergeSortIsStableAndSurvivesNan) {
  // Pairs are sorted by first only. Equal keys keep their input order: (1,1) before (1,4) and
  // (2,0) before (2,2).
  std::vector<std::pair<double, int>> v{{2, 0}, {1, 1}, {2, 2}, {0, 3}, {1, 4}};
  stable_merge_sort(v, [](auto& a, auto& b) { return a.first < b.first; });
  EXPECT_EQ(v, (std::vector<std::pair<double, int>>{{0, 3}, {1, 1}, {1, 4}, {2, 0}, {2, 2}}));
  std::mt19937 rng(3);
  std::vector<double> w;
  for (int i = 0; i < 1000; ++i) {
    // Every third of 1000 values is NaN (i = 0, 3, ..., 999), 334 in all. With a comparator that
    // NaN makes inconsistent, the sort must still neither lose nor duplicate elements.
    w.push_back(i % 3 == 0 ? std::numeric_limits<double>::quiet_NaN()
                           : std::uniform_real_distribution<double>(-1, 1)(rng));
  }
  stable_merge_sort(w, [](double a, double b) { return a < b; });
  EXPECT_EQ(w.size(), 1000u);
  EXPECT_EQ(std::count_if(w.begin(), w.end(), [](double x) { return std::isnan(x); }), 334);
}

TEST(InteriorGrid, SquareFloorAndItsRefusals) {
  // A 10 by 10 square at z 0 made of two triangles. The default options give 400 points, 20 per
  // side, at a 0.5 spacing that starts half a step in, each placed 0.8 above the floor. Index 21
  // is the second point of the second row.
  FloorMesh square{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, {{0, 1, 2}, {0, 2, 3}}};
  SensorGridOptions o;
  // The axis-aligned bound and the OBB must agree on an axis-aligned square.
  for (const bool obb : {false, true}) {
    o.use_obb = obb;
    auto points = floor_sensor_grid(o, std::vector<FloorMesh>{square});
    ASSERT_TRUE(points.ok());
    ASSERT_EQ(points.value().size(), 400u);
    EXPECT_EQ(points.value()[0], (Point3{0.25, 0.25, 0.8}));
    EXPECT_EQ(points.value()[21], (Point3{0.75, 0.75, 0.8}));
  }
  // No meshes yield no points, but a mesh without vertices is refused.
  EXPECT_TRUE(floor_sensor_grid(o, {}).value().empty());
  EXPECT_EQ(floor_sensor_grid(o, std::vector<FloorMesh>{FloorMesh{}}).error().message,
            "no floor vertices to bound");
  // At 1.5 mm, a 20 m square needs about (20 / 0.0015)^2, roughly 1.8e8 raw points. That is over
  // the 1e8 limit that the message names.
  o.grid_size = 0.0015;
  o.use_obb = false;
  square.positions = {{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {0, 20, 0}};
  EXPECT_EQ(floor_sensor_grid(o, std::vector<FloorMesh>{square}).error().message,
            "grid-size 1.5e-3 m is too fine for a floor 20.000 x 20.000 m (over 1e8 raw grid "
            "points before floor-hit filtering) \u2014 use a coarser grid-size");
}

}  // namespace
}  // namespace om::interior
