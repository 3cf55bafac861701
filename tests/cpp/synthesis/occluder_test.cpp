#include "synthesis/occluder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "synthesis/synthesize.h"
#include "synthesis_fixtures.h"

namespace om::synthesis {
namespace {

using testing::box_at;
using testing::Mesh;

struct Hit {
  double t;
  bool exits;
};

std::vector<RayHit> hits_of(std::initializer_list<Hit> list) {
  std::vector<RayHit> out;
  for (const Hit& h : list) out.push_back({h.t, h.exits});
  return out;
}

TEST(Occluder, PredicateTable) {
  constexpr bool E = true, N = false;  // exits, enters
  struct Case {
    const char* name;
    std::vector<RayHit> hits;
    bool balanced, entry;
  };
  const Case cases[] = {
      {"no hits", {}, true, true},
      {"enter then leave", hits_of({{1, N}, {2, E}}), true, true},
      {"leave first: the ray starts inside", hits_of({{1, E}}), false, false},
      {"enter and stay", hits_of({{1, N}}), false, true},
      {"enter twice", hits_of({{1, N}, {2, N}, {3, E}}), false, true},
      {"leave twice", hits_of({{1, N}, {2, E}, {3, E}}), false, true},
      {"a shared face is one mixed group", hits_of({{1, N}, {2, E}, {2, N}, {3, E}}), true, true},
      {"mixed within 1e-6 of the group's first", hits_of({{1, N}, {1 + 5e-7, E}}), true, true},
      {"past 1e-6 a new group starts", hits_of({{1, N}, {1 + 2e-6, E}}), true, true},
      {"a group of exits within the span", hits_of({{1, E}, {1 + 1e-6, E}}), false, false},
      {"only mixed groups", hits_of({{1, N}, {1, E}, {4, E}, {4, N}}), true, true},
      {"mixed, then the first decisive group exits", hits_of({{1, N}, {1, E}, {2, E}}), false, false},
      {"mixed, then an entry", hits_of({{1, E}, {1, N}, {2, N}, {3, E}}), true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crossings_balanced(c.hits), c.balanced) << c.name;
    EXPECT_EQ(first_crossing_is_entry(c.hits), c.entry) << c.name;
  }
}

TEST(Occluder, HitsSortedStablyByT) {
  // Horizontal triangles listed out of height order; the two at 3 m wound opposite ways, so
  // their order shows in `exits`.
  Mesh m;
  for (const double z : {9.0, 3.0, 6.0, 3.0}) {
    const auto a = m.add(0, 0, z), b = m.add(8, 0, z), c = m.add(0, 8, z);
    m.faces.insert(m.faces.end(), {a, b, c});
  }
  std::swap(m.faces[10], m.faces[11]);
  std::vector<SceneSolid> solids{testing::solid_of(m)};
  const OccluderIndex index = occluder_index_init(solids);
  std::vector<RayHit> hits;
  const std::vector<std::uint32_t> list{0, 1, 2, 3};
  collect_ray_hits(index, {1, 1, 0}, {0, 0, 1}, list, hits);
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].t, 3.0);
  EXPECT_TRUE(hits[0].exits);  // listed first
  EXPECT_EQ(hits[1].t, 3.0);
  EXPECT_FALSE(hits[1].exits);
  EXPECT_EQ(hits[2].t, 6.0);
  EXPECT_EQ(hits[3].t, 9.0);
}

// Small horizontal triangles 1000 m above (4, 4, 0), one under the path of each test ray, so that
// each ray meets exactly the triangles chosen.
OcclusionVerdict rays_meeting(std::initializer_list<int> rays, HitPredicate predicate) {
  Mesh m;
  for (const int r : rays) {
    const auto& d = kUpwardRays[static_cast<std::size_t>(r)];
    const double x = 4 + 1000 * d[0], y = 4 + 1000 * d[1];
    const auto a = m.add(x - 0.1, y - 0.1, 1000), b = m.add(x + 0.1, y - 0.1, 1000), c = m.add(x, y + 0.2, 1000);
    m.faces.insert(m.faces.end(), {a, b, c});
  }
  // Far away, at ground level: the scene's height widens the column margin over all the rays.
  const auto a = m.add(100, 100, 0), b = m.add(101, 100, 0), c = m.add(100, 101, 0);
  m.faces.insert(m.faces.end(), {a, b, c});
  std::vector<SceneSolid> solids{testing::solid_of(m)};
  return ray_hits_occluder(occluder_index_init(solids), {4, 4, 0}, 0.0, kUpwardRays, predicate);
}

bool always(std::span<const RayHit>) { return true; }
bool never(std::span<const RayHit>) { return false; }

TEST(Occluder, SecondAndThirdRayRules) {
  using V = OcclusionVerdict;
  struct Case {
    const char* name;
    std::initializer_list<int> rays;
    HitPredicate predicate;
    V verdict;
  };
  const Case cases[] = {
      {"first ray clear: clear, whatever the others meet", {1, 2}, always, V::Clear},
      {"first and second agree", {0, 1}, always, V::Obstructed},
      {"second empty counts false; the third decides, empty: false", {0}, always, V::Inside},
      {"second empty; the third meets and answers true", {0, 2}, always, V::Obstructed},
      {"first and second agree on false", {0, 1, 2}, never, V::Inside},
      {"first false, second empty (false): they agree", {0, 2}, never, V::Inside},
  };
  for (const Case& c : cases) EXPECT_EQ(rays_meeting(c.rays, c.predicate), c.verdict) << c.name;
}

TEST(Occluder, EmptyIndex) {
  SurfgridScene scene;
  const OccluderContext ctx{scene.solids, scene.occluder.get()};
  const OccluderIndex& index = occluder_index(ctx);
  EXPECT_TRUE(index.triangles.empty());
  EXPECT_EQ(ray_hits_occluder(index, {0, 0, 0}, kRayLift, kUpwardRays, crossings_balanced), OcclusionVerdict::Clear);
  EXPECT_EQ(count_open_sky_directions(ctx, {0, 0, 0}, kAllSkyDirections), 32u);
  EXPECT_EQ(count_open_sky_directions(ctx, {0, 0, 0}, 1), 1u);
  EXPECT_EQ(count_open_sky_directions(ctx, {0, 0, 0}, 0), 0u);
  // A triangle with a non-finite corner is left out.
  Mesh m;
  const auto a = m.add(0, 0, 1), b = m.add(1, 0, 1), c = m.add(0, 1, INFINITY);
  m.faces.insert(m.faces.end(), {a, b, c});
  std::vector<SceneSolid> solids{testing::solid_of(m)};
  EXPECT_TRUE(occluder_index_init(solids).triangles.empty());
}

surfgrid::SurfgridParams params(surfgrid::SurfaceMode mode, std::uint32_t version) {
  surfgrid::SurfgridParams p;
  p.mode = mode;
  p.surfgrid_version = version;
  p.grid_size = 1.0;
  p.offset = 0.1;
  p.max_sensors = 1000000;
  return p;
}

// Sensors per building after synthesis of the named solids.
std::map<std::string, std::size_t> sensors(std::vector<std::pair<std::string, Mesh>> meshes,
                                           surfgrid::SurfaceMode mode, std::uint32_t version) {
  std::vector<SceneSolid> solids;
  for (auto& [uuid, mesh] : meshes) solids.push_back(testing::solid_of(mesh, uuid));
  auto r = synthesize_scene(testing::scene_with(std::move(solids)), nullptr, params(mode, version));
  std::map<std::string, std::size_t> out;
  if (!r) return out;
  for (const SurfaceFrame& f : r.value().frames) {
    const std::string building = f.key.substr(0, f.key.find('/'));
    for (const std::uint32_t c : f.cells) out[building] += c != kNoSensor ? 1 : 0;
  }
  return out;
}

using surfgrid::SurfaceMode;

TEST(Occluder, FacadeInsideAnotherBuildingIsKept) {
  const auto n = sensors({{"big", box_at(0, 0, 0, 10, 10, 10)}, {"small", box_at(4, 4, 0, 6, 6, 2)}},
                         SurfaceMode::Facades, 7);
  EXPECT_EQ(n.at("small"), 16u);  // four 2 x 2 walls
  EXPECT_EQ(n.at("big"), 400u);
}

TEST(Occluder, RoofUnderACanopy) {
  const std::vector<std::pair<std::string, Mesh>> scene{{"house", box_at(0, 0, 0, 10, 10, 5)},
                                                        {"canopy", box_at(-2, -2, 8, 12, 12, 9)}};
  EXPECT_EQ(sensors(scene, SurfaceMode::Roofs, 5).count("house"), 0u);
  EXPECT_EQ(sensors(scene, SurfaceMode::Roofs, 6).at("house"), 100u);
  EXPECT_EQ(sensors(scene, SurfaceMode::Roofs, 7).at("house"), 100u);
  for (const std::uint32_t v : {5u, 6u, 7u}) EXPECT_EQ(sensors(scene, SurfaceMode::Roofs, v).at("canopy"), 196u);
  // Without the canopy nothing is in the way.
  EXPECT_EQ(sensors({scene[0]}, SurfaceMode::Roofs, 5).at("house"), 100u);
}

TEST(Occluder, RoofInsideAnOverlappingSolidIsDroppedUnderEveryVersion) {
  for (const std::uint32_t v : {5u, 6u, 7u}) {
    const auto n = sensors({{"house", box_at(0, 0, 0, 10, 10, 5)}, {"over", box_at(5, 0, 3, 15, 10, 9)}},
                           SurfaceMode::Roofs, v);
    EXPECT_EQ(n.at("house"), 50u) << v;  // the half under `over` is gone
    EXPECT_EQ(n.at("over"), 100u) << v;
  }
}

TEST(Occluder, SharedFaceStaysBalanced) {
  std::vector<SceneSolid> solids;
  solids.push_back(testing::solid_of(box_at(-2, -2, 6, 12, 12, 8), "p"));
  solids.push_back(testing::solid_of(box_at(-2, -2, 8, 12, 12, 10), "q"));
  const SurfgridScene scene = testing::scene_with(std::move(solids));
  const OccluderContext ctx{scene.solids, scene.occluder.get()};
  const OccluderIndex& index = occluder_index(ctx);
  // From below both: enter p, the shared face (p leaves, q enters at one t), leave q.
  EXPECT_EQ(ray_hits_occluder(index, {5, 5, 3}, kRayLift, kUpwardRays, crossings_balanced),
            OcclusionVerdict::Obstructed);
  // From inside p the first group leaves: inside.
  EXPECT_EQ(ray_hits_occluder(index, {5, 5, 7}, kRayLift, kUpwardRays, crossings_balanced), OcclusionVerdict::Inside);
  EXPECT_EQ(ray_hits_occluder(index, {5, 5, 11}, kRayLift, kUpwardRays, crossings_balanced), OcclusionVerdict::Clear);
}

TEST(Occluder, Soffits) {
  // "far" holds the ground level at 0, so that the overhangs' undersides get frames.
  const auto far = box_at(100, 100, 0, 101, 101, 1);
  const auto on_solid = sensors({{"upper", box_at(0, 0, 3, 10, 10, 6)}, {"lower", box_at(0, 0, 0, 10, 10, 3)},
                                 {"far", far}},
                                SurfaceMode::Facades, 7);
  const auto over_ground = sensors({{"upper", box_at(0, 0, 3, 10, 10, 6)}, {"far", far}}, SurfaceMode::Facades, 7);
  const auto over_roof = sensors({{"upper", box_at(0, 0, 3, 10, 10, 6)}, {"lower", box_at(0, 0, 0, 10, 10, 2)},
                                  {"far", far}},
                                 SurfaceMode::Facades, 7);
  const std::size_t walls = 4 * 10 * 3;
  EXPECT_EQ(on_solid.at("upper"), walls);
  EXPECT_EQ(over_ground.at("upper"), walls + 100);
  EXPECT_EQ(over_roof.at("upper"), walls + 100);
}

// The gate itself, on a region whose lattice gives no sample: the vote takes the triggering
// sensor's own sky count.
TEST(Occluder, VoteFromTheTriggeringSensorAlone) {
  std::vector<SceneSolid> solids;
  // A hollow block: the cavity from 2 to 8 is wound inward.
  solids.push_back(testing::solid_of(box_at(0, 0, 0, 10, 10, 10), "shell"));
  solids.push_back(testing::solid_of(testing::inverted(box_at(2, 2, 2, 8, 8, 8)), "cavity"));
  // A small canopy far off.
  solids.push_back(testing::solid_of(box_at(50, 50, 6, 52, 52, 7), "canopy"));
  const SurfgridScene scene = testing::scene_with(std::move(solids));
  const OccluderContext ctx{scene.solids, scene.occluder.get()};
  const RegionGridView no_samples{};  // no triangles: no lattice point gives a sample

  // In the cavity: outside every solid, surfaces above, no open sky.
  std::uint8_t memo = 2;
  EXPECT_FALSE(sensor_is_exposed(true, false, ctx, 7, {5, 5, 3}, memo, no_samples));
  EXPECT_EQ(memo, 0);
  EXPECT_EQ(count_open_sky_directions(ctx, {5, 5, 3}, kAllSkyDirections), 0u);
  // Under the small canopy most of the sky is open: the vote passes and the sensor stays.
  memo = 2;
  EXPECT_TRUE(sensor_is_exposed(true, false, ctx, 7, {51, 51, 3}, memo, no_samples));
  EXPECT_EQ(memo, 1);
  // A taken vote is reused: the memo decides without a new vote.
  memo = 0;
  EXPECT_FALSE(sensor_is_exposed(true, false, ctx, 7, {51, 51, 3}, memo, no_samples));
  // Version 5 drops an obstructed roof sensor without a vote.
  memo = 2;
  EXPECT_FALSE(sensor_is_exposed(true, false, ctx, 5, {51, 51, 3}, memo, no_samples));
  EXPECT_EQ(memo, 2);
  // Facades pass untested, even inside the shell's wall.
  EXPECT_TRUE(sensor_is_exposed(false, false, ctx, 7, {1, 1, 1}, memo, no_samples));
}

// The side list answers as full listing does, from random points through a random scene.
TEST(Occluder, SideListKeepsEveryVerdict) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> at(0, 60), size(1, 6), wide(20, 60);
  std::vector<SceneSolid> solids;
  for (int k = 0; k < 30; ++k) {
    const double x = at(rng), y = at(rng), z = at(rng) * 0.3;
    const double w = k % 7 == 0 ? wide(rng) : size(rng);
    solids.push_back(testing::solid_of(box_at(x, y, z, x + w, y + size(rng), z + size(rng)), std::to_string(k)));
  }
  const OccluderIndex full = occluder_index_init(solids);
  ASSERT_TRUE(full.side.empty());
  for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{200}}) {
    const OccluderIndex bounded = occluder_index_init(solids, budget);
    ASSERT_FALSE(bounded.side.empty());
    EXPECT_LE(bounded.column_triangles.size(), budget);
    for (int trial = 0; trial < 3000; ++trial) {
      const Point3 p{at(rng), at(rng), at(rng) * 0.3};
      ASSERT_EQ(ray_hits_occluder(bounded, p, kRayLift, kUpwardRays, crossings_balanced),
                ray_hits_occluder(full, p, kRayLift, kUpwardRays, crossings_balanced))
          << trial;
      ASSERT_EQ(ray_hits_occluder(bounded, p, -kRayLift, kDownwardRays, first_crossing_is_entry),
                ray_hits_occluder(full, p, -kRayLift, kDownwardRays, first_crossing_is_entry))
          << trial;
      std::vector<std::uint32_t> a, b;
      const auto listed_bounded = bounded.column(column_of(p[0]), column_of(p[1]), a);
      const auto listed_full = full.column(column_of(p[0]), column_of(p[1]), b);
      ASSERT_TRUE(std::equal(listed_bounded.begin(), listed_bounded.end(), listed_full.begin(), listed_full.end()));
    }
  }
}

TEST(Occluder, ColumnKeysSaturate) {
  EXPECT_EQ(column_of(7.99), 0);
  EXPECT_EQ(column_of(8.0), 1);
  EXPECT_EQ(column_of(-0.01), -1);
  EXPECT_EQ(column_of(NAN), 0);
  EXPECT_EQ(column_of(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(column_of(-1e300), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace om::synthesis
