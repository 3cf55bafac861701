/*
 * Checks count_scene_sensors against synthesize_scene on a fixed set of scenes for every mode,
 * partial setting and grid size. Further tests cover the grid-cell work budget: its exact limit,
 * its refusal text, its saturating charge, and its place after the version check. Others cover the
 * exact 10 cm terrain cull boundary and identical output on one and eight threads. The remaining
 * two cover bounded occluder-index memory on a 200 km plate, and the order in which count_surfaces
 * validates its arguments.
 */
#include "synthesis/sensor_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "synthesis/regions.h"
#include "synthesis/synthesis_output.h"
#include "synthesis/synthesize.h"
#include "synthesis_fixtures.h"

namespace om::synthesis {
namespace {

using surfgrid::SurfaceMode;
using testing::box_at;
using testing::Mesh;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Sets max_sensors to the largest 32-bit value.
surfgrid::SurfgridParams params(SurfaceMode mode, bool partial = true, double grid = 1.0) {
  surfgrid::SurfgridParams p;
  p.mode = mode;
  p.grid_size = grid;
  p.offset = 0.1;
  p.partial_cells = partial;
  p.max_sensors = 4294967295u;
  return p;
}

using Scene = std::vector<std::pair<std::string, Mesh>>;

// Each solid takes its scene name as uuid; scene_with sets the ground level to the lowest z of all
// solids.
SurfgridScene scene(const Scene& meshes) {
  std::vector<SceneSolid> solids;
  for (const auto& [uuid, mesh] : meshes) solids.push_back(testing::solid_of(mesh, uuid));
  return testing::scene_with(std::move(solids));
}

// A box turned about z by `angle`, so its roof frame is not axis-aligned.
Mesh turned_box(double angle, double w, double d, double h, double x0, double y0) {
  Mesh m = box_at(0, 0, 0, w, d, h);
  const double c = std::cos(angle), s = std::sin(angle);
  for (std::size_t i = 0; i < m.positions.size(); i += 3) {
    const double x = m.positions[i], y = m.positions[i + 1];
    m.positions[i] = x0 + x * c - y * s;
    m.positions[i + 1] = y0 + x * s + y * c;
  }
  return m;
}

// Built once. The scenes are a wall with a half column, an off-grid box, a house under a canopy, a
// house under an overhang, a stack with a far box, and turned boxes with a raised block.
const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = {
      {{"wall", testing::wall(10.5, 5)}},
      {{"box", box_at(0, 0, 0, 7.5, 4.25, 6)}},
      {{"house", box_at(0, 0, 0, 10, 10, 5)}, {"canopy", box_at(-2, -2, 8, 12, 12, 9)}},
      {{"house", box_at(0, 0, 0, 10, 10, 5)}, {"over", box_at(5, 0, 3, 15, 10, 9)}},
      {{"upper", box_at(0, 0, 3, 10, 10, 6)}, {"lower", box_at(0, 0, 0, 10, 10, 3)}, {"far", box_at(30, 0, 0, 31, 1, 1)}},
      {{"a", turned_box(0.3, 9, 6, 7, 0, 0)}, {"b", turned_box(1.1, 5, 5, 12, 4, 3)}, {"c", box_at(2, 2, 10, 6, 6, 11)}},
  };
  return all;
}

// Failed synthesis counts as 0. A scene whose only sensor is culled fails, as the terrain test
// shows, so it still matches a count of 0.
std::uint64_t synthesized(const Scene& s, const surfgrid::SurfgridParams& p,
                          const terrain::TerrainSampler* terrain = nullptr) {
  auto r = synthesize_scene(scene(s), terrain, p);
  return r ? r.value().points.size() : 0;
}

// Sums each solid's framed grid cells at the scene's ground level: the total the work budget is
// charged.
std::uint64_t grid_cells(const Scene& s, const surfgrid::SurfgridParams& p) {
  const SurfgridScene sc = scene(s);
  std::uint64_t total = 0;
  for (const SceneSolid& solid : sc.solids) {
    total += solid_grid_cells(cluster_planar_regions(solid, p.mode, p.surfgrid_version, sc.scene_min_z, p.grid_size));
  }
  return total;
}

TEST(SensorCount, EqualsTheSensorsOfSynthesis) {
  for (std::size_t k = 0; k < scenes().size(); ++k) {
    for (const SurfaceMode mode : {SurfaceMode::Facades, SurfaceMode::Roofs, SurfaceMode::All}) {
      for (const bool partial : {true, false}) {
        for (const double grid : {1.0, 0.7}) {
          const auto p = params(mode, partial, grid);
          // A budget of 2^64 - 1 never refuses these scenes.
          auto count = count_scene_sensors(scene(scenes()[k]), nullptr, p, kU64Max);
          ASSERT_TRUE(count) << count.error().message();
          EXPECT_EQ(count.value(), synthesized(scenes()[k], p))
              << "scene " << k << " mode " << static_cast<int>(mode) << " partial " << partial << " grid " << grid;
        }
      }
    }
  }
}

TEST(SensorCount, WorkBudget) {
  const Scene& s = scenes()[2];
  const auto p = params(SurfaceMode::All);
  const std::uint64_t total = grid_cells(s, p);
  ASSERT_GT(total, 0u);
  // A budget equal to the total passes; one less is refused.
  auto at_total = count_scene_sensors(scene(s), nullptr, p, total);
  ASSERT_TRUE(at_total);
  EXPECT_EQ(at_total.value(), synthesized(s, p));

  const auto refusal = [&](std::uint64_t budget) {
    std::string text("surfgrid region grid cells ");
    text.append(std::to_string(total)).append(" exceed work budget ").append(std::to_string(budget));
    return text;
  };
  auto below = count_scene_sensors(scene(s), nullptr, p, total - 1);
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().message(), refusal(total - 1));
  auto zero = count_scene_sensors(scene(s), nullptr, p, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), refusal(0));
  // Without a framed region nothing is charged: a lone wall has no roof.
  auto no_frames = count_scene_sensors(scene({{"wall", testing::wall(4, 3)}}), nullptr, params(SurfaceMode::Roofs), 0);
  ASSERT_TRUE(no_frames);
  EXPECT_EQ(no_frames.value(), 0u);
  auto empty = count_scene_surfaces({}, nullptr, p, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value(), 0u);

  // The version is judged before the budget.
  auto version = count_scene_sensors(scene(s), nullptr, [&] {
    auto q = p;
    q.surfgrid_version = 4;
    return q;
  }(), 0);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message(), "surfgrid-version 4 is not supported (expected 5 to 7)");
}

TEST(SensorCount, ChargeSaturates) {
  WorkBudget b;
  b.present = true;
  b.limit = 10;
  // 4 + 6 reaches the limit of 10 exactly and is still accepted.
  EXPECT_TRUE(charge_work_budget(b, 4));
  EXPECT_TRUE(charge_work_budget(b, 6));
  EXPECT_FALSE(b.exceeded);
  // The 1 that takes use to 11 is refused and sets exceeded; used keeps the 11.
  EXPECT_FALSE(charge_work_budget(b, 1));
  EXPECT_TRUE(b.exceeded);
  EXPECT_EQ(b.used.load(), 11u);

  WorkBudget all;
  all.present = true;
  all.limit = kU64Max;
  // The next 5 would wrap to 3; instead used stops at 2^64 - 1, and the charge fails even though
  // that equals the limit.
  EXPECT_TRUE(charge_work_budget(all, kU64Max - 1));
  EXPECT_FALSE(charge_work_budget(all, 5));  // saturates: 2^64 - 1 is never walked
  EXPECT_EQ(all.used.load(), kU64Max);
  EXPECT_TRUE(all.exceeded);
}

// A roof of one cell whose sensor sits exactly on a terrain vertex, so that the sampled height is
// the vertex's z without rounding.
struct OneSensor {
  Scene scene{{"cube", box_at(0, 0, 0, 1, 1, 1)}};
  std::array<double, 3> sensor{};
  // Synthesizes the unit cube's roof at grid 1 without terrain, keeping its one sensor's position.
  OneSensor() {
    auto r = synthesize_scene(testing::scene_with({testing::solid_of(scene[0].second, "cube")}), nullptr,
                              params(SurfaceMode::Roofs));
    sensor = r.value().points.at(0);
  }
  // One flat triangle at height h with its right-angle corner at the sensor's x and y, so the
  // sensor sits on vertex 0.
  std::vector<double> terrain_at(double h) const {
    const double x = sensor[0], y = sensor[1];
    return {x, y, h, x + 50, y, h, x, y + 50, h};
  }
};

TEST(SensorCount, ExactlyTenCentimetresBelowIsKept) {
  const OneSensor one;
  const double z = one.sensor[2];
  // Steps h one ulp at a time until h - 0.1 rounds exactly to z: terrain exactly 10 cm above the
  // sensor.
  double h = z + 0.1;
  while (h + -0.1 < z) h = std::nextafter(h, INFINITY);
  while (h + -0.1 > z) h = std::nextafter(h, -INFINITY);
  ASSERT_EQ(h + -0.1, z);
  // The smallest h above that for which h - 0.1 passes z: the sensor just more than 10 cm below.
  double above = std::nextafter(h, INFINITY);
  while (above + -0.1 <= z) above = std::nextafter(above, INFINITY);

  const std::vector<std::uint32_t> tri{0, 1, 2};
  const auto p = params(SurfaceMode::Roofs);
  struct Case {
    double h;
    std::uint64_t kept;
  };
  // Exactly 10 cm below is kept, one step more is culled, and terrain 5 m below keeps it.
  for (const Case c : {Case{h, 1}, Case{above, 0}, Case{z - 5, 1}}) {
    const std::vector<double> coords = one.terrain_at(c.h);
    const auto sampler = terrain::build_terrain_sampler(coords, tri);
    ASSERT_TRUE(sampler);
    auto count = count_scene_sensors(scene(one.scene), &*sampler, p, kU64Max);
    ASSERT_TRUE(count);
    EXPECT_EQ(count.value(), c.kept) << c.h;
    auto synthesis = synthesize_scene(scene(one.scene), &*sampler, p);
    if (c.kept == 1) {
      ASSERT_TRUE(synthesis);
      EXPECT_EQ(synthesis.value().culled_below_terrain, 0u);
      EXPECT_TRUE(synthesis.value().warnings.empty());
    } else {
      ASSERT_FALSE(synthesis);  // the only sensor culled: no sensor at all
    }
  }
}

// Houses with canopies on a terrain that climbs across them: the gate, the vote and the cull all
// run, on one thread and on eight, and agree.
TEST(SensorCount, SameBytesAndCountsOnOneAndEightThreads) {
  Scene s;
  for (int k = 0; k < 24; ++k) {
    // 24 houses on a 6 × 4 grid 20 m apart, each turned 0.1 rad more, 4 to 6 m tall. Even ones get
    // a canopy from 8 to 8.5 m over them.
    const double x = 20.0 * (k % 6), y = 20.0 * (k / 6);
    const std::string n = std::to_string(k);
    s.emplace_back(std::string("h").append(n), turned_box(0.1 * k, 9, 7, 4 + k % 3, x, y));
    if (k % 2 == 0) s.emplace_back(std::string("c").append(n), box_at(x - 1, y - 1, 8, x + 8, y + 8, 8.5));
  }
  // Two triangles whose z climbs from -1 at x = -50 to 5 at x = 200.
  const std::vector<double> coords{-50, -50, -1, 200, -50, 5, -50, 200, -1, 200, 200, 5};
  const std::vector<std::uint32_t> tris{0, 1, 2, 1, 3, 2};
  const auto sampler = terrain::build_terrain_sampler(coords, tris);
  ASSERT_TRUE(sampler);
  const auto run = [&](std::size_t threads) {
    // Caps the threads for this run's scope.
    ThreadLimit limit(threads);
    std::vector<std::string> out;
    // Versions 5 and 7 each add their JSON; the count at the default version comes last.
    for (const std::uint32_t version : {5u, 7u}) {
      auto p = params(SurfaceMode::All, true, 0.5);
      p.surfgrid_version = version;
      auto synthesis = synthesize_scene(scene(s), &*sampler, p);
      EXPECT_TRUE(synthesis);
      EXPECT_GT(synthesis.value().culled_below_terrain, 0u);
      out.push_back(legacy_synthesis_json(shape_synthesis_output(std::move(synthesis).value(), true, true), true));
    }
    auto count = count_scene_sensors(scene(s), &*sampler, params(SurfaceMode::All, true, 0.5), kU64Max);
    EXPECT_TRUE(count);
    out.push_back(std::to_string(count.value()));
    return out;
  };
  const auto one = run(1);
  const auto eight = run(8);
  EXPECT_EQ(one, eight);
  EXPECT_NE(one[0], one[1]);  // the vote keeps roofs under canopies that version 5 drops
}

// A plate 200 km across: its triangles span 25,000 columns a side and the whole enclosure grid,
// so they go to the side lists; the count still walks its cells and meets it.
TEST(SensorCount, PlateCountedInBoundedMemory) {
  // A plate nearly ±100 km a side; at grid 2000 its roof spans about 100 cells per side.
  const double r = 99990;
  const Scene plate{{"plate", box_at(-r, -r, 0, r, r, 2)}, {"canopy", box_at(0, 0, 6, 4000, 4000, 7)}};
  const auto p = params(SurfaceMode::Roofs, true, 2000);
  const SurfgridScene sc = scene(plate);
  // The occluder index sends the plate's large triangles to side lists, keeping column and
  // enclosure listings under their floors.
  const OccluderIndex index = occluder_index_init(sc.solids);
  EXPECT_FALSE(index.side.empty());
  EXPECT_LE(index.column_triangles.size(), kColumnListingsFloor);
  const auto grid = space_boundary::enclosure_grid_init(index.triangles);
  EXPECT_LE(grid.cell_triangles.size(), space_boundary::kEnclosureListingsFloor);
  EXPECT_LE(grid.cell_count(), space_boundary::kEnclosureMaxCells);

  auto count = count_scene_sensors(scene(plate), nullptr, p, kU64Max);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(count.value(), synthesized(plate, p));
  EXPECT_GE(count.value(), 100u * 100u - 4u);  // the plate's roof, a few cells under the canopy aside
}

TEST(SensorCount, RefusesANonFiniteOffsetRightAfterTheGridSize) {
  SynthArgsInput in;
  in.geometries_json = "{\"a\":{\"coordinates\":[0,0,0]}}";
  in.mode = "all";
  in.grid_size = 0;
  in.offset = std::numeric_limits<double>::quiet_NaN();
  // With grid_size 0, the grid error is reported even though the offset is NaN.
  EXPECT_EQ(count_surfaces(in, {}, kU64Max).error(), "grid_size must be finite and greater than 0");
  in.grid_size = 1;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const double offset : {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf}) {
    in.offset = offset;
    // Both entry points reject NaN, +inf and -inf with the same text.
    EXPECT_EQ(count_surfaces(in, {}, kU64Max).error(), "offset must be finite") << offset;
    EXPECT_EQ(synthesize_surfaces_output(in, false).error(), "offset must be finite") << offset;
  }
  in.offset = 0.1;
  // With a finite offset, validation goes on to the mesh, which lacks indices.
  EXPECT_EQ(count_surfaces(in, {}, kU64Max).error(), "mesh a: missing indices / indices_bin");
}

}  // namespace
}  // namespace om::synthesis
