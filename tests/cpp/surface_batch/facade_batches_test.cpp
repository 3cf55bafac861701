// Facade batch planning over a site built in the test: the range, ownership by saved batches, the
// reused saved batches, both policies, the tile meshes' shape rules, the ground terrain merged
// once per tile (a refusal kept too), and the lowest failing tile.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "../site/tile_layers_fixture.h"
#include "core/parallel.h"
#include "site/site_layers.h"
#include "surface_batch/facade_batches.h"
#include "surface_batch/facade_meshes.h"

namespace om::surface_batch {
namespace {

using site::testing::StateBuilder;
using site::testing::TestMesh;

// Appended rather than `"s" + to_string(...)`, which GCC 12 misreads under -Wrestrict.
std::string name(const char* prefix, std::size_t i) {
  std::string out = prefix;
  out += std::to_string(i);
  return out;
}

// A wall 100 m long and 0.2 m tall at y: 100 sensors at grid 1 in facades mode.
TestMesh strip(std::string id, double y) {
  return {std::move(id), {0, y, 0, 100, y, 0, 100, y, 0.2, 0, y, 0.2}, std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}};
}

// The assignment's other per-tile lists, sized; `core` per tile as given (ids by building index).
void finish(site::SiteState& s, std::vector<site::EntityList> core) {
  const std::size_t n = s.assignment.tiles.size();
  core.resize(n);
  s.assignment.core = std::move(core);
  s.assignment.shrink_band.assign(n, {});
  s.assignment.demoted.assign(n, {});
  s.assignment.solids_bbox.assign(n, std::nullopt);
}

void give_tile_cells(site::SiteState& s) {
  auto t = std::make_shared<site::SiteTileTerrain>();
  t->tile_terrain = s.layers.terrain->tile_terrain;
  for (const auto& entries : t->tile_terrain.tiles) t->entry_cells.emplace_back(entries.size());
  t->tile_cell_count = t->tile_terrain.tiles.size();
  t->tile_cells = std::make_unique<site::TileGroundCell[]>(t->tile_cell_count);
  s.layers.terrain = std::move(t);
}

ExactFacadePolicy exact_policy() {
  ExactFacadePolicy p;
  p.work_budget = ~std::uint64_t{0};
  p.params.grid_size = 1.0;
  p.params.offset = 0.1;
  p.params.max_sensors = 300000;
  p.params.emit_cell_tris = false;
  return p;
}

const LegacyFacadePolicy kLegacy{1.0, 30.0};

std::vector<std::vector<std::string>> ids_of(const FacadeBatchPlan& plan) {
  std::vector<std::vector<std::string>> out;
  for (const FacadeBatch& b : plan) out.push_back(b.active_ids);
  return out;
}

TEST(FacadeBatches, RangeAndEmptyPlans) {
  site::SiteState s = StateBuilder().tile().tile().build();
  finish(s, {});
  EXPECT_TRUE(plan_facade_batches(s, 2, 2, kLegacy, std::nullopt, std::nullopt).value().empty());
  EXPECT_TRUE(plan_facade_batches(s, 0, 2, kLegacy, std::nullopt, std::nullopt).value().empty());
  EXPECT_EQ(plan_facade_batches(s, 0, 3, kLegacy, std::nullopt, std::nullopt).error(),
            "facade tiles 0..3 are outside the 2-tile site");
  EXPECT_EQ(plan_facade_batches(s, 2, 1, kLegacy, std::nullopt, std::nullopt).error(),
            "facade tiles 2..1 are outside the 2-tile site");
}

TEST(FacadeBatches, LegacyPolicyBatchesActiveMembersInIdOrder) {
  StateBuilder b;
  for (int t = 0; t < 2; ++t) b.tile();
  b.building(strip("c", 0), {0}).building(strip("b", 10), {0, 1}).building(strip("a", 20), {0});
  TestMesh broken = strip("d", 30);
  broken.indices.reset();  // unreadable for the site: estimated as 0
  b.building(broken, {0});
  TestMesh seven = strip("e", 40);
  seven.coordinates.resize(7);  // two whole points: estimated from them, so 0
  b.building(seven, {0});
  site::SiteState s = b.build();
  finish(s, {{0, 2, 3, 4}, {1}});  // c, a, d, e core in tile 0; b core in tile 1
  auto plan = plan_facade_batches(s, 0, 2, kLegacy, std::nullopt, std::nullopt);
  ASSERT_TRUE(plan.ok()) << plan.error();
  // Estimates 20 each (d and e 0) under the cap 30: a | c d e, then tile 1's b.
  EXPECT_EQ(ids_of(plan.value()), (std::vector<std::vector<std::string>>{{"a"}, {"c", "d", "e"}, {"b"}}));
  for (const FacadeBatch& batch : plan.value()) {
    EXPECT_FALSE(batch.sensor_count);
    EXPECT_FALSE(batch.key);
  }
  EXPECT_EQ(plan.value()[2].tile_index, 1u);
  // The tile layers the planning copied, what the host weighs its allocator collection by: each
  // tile's own, whatever the range.
  std::uint64_t both = 0, first = 0, second = 0;
  ASSERT_TRUE(plan_facade_batches(s, 0, 2, kLegacy, std::nullopt, std::nullopt, &both).ok());
  ASSERT_TRUE(plan_facade_batches(s, 0, 1, kLegacy, std::nullopt, std::nullopt, &first).ok());
  ASSERT_TRUE(plan_facade_batches(s, 1, 2, kLegacy, std::nullopt, std::nullopt, &second).ok());
  EXPECT_GE(first, 4 * 12 * sizeof(double));  // a, b, c and d's coordinates at least
  EXPECT_GE(second, 12 * sizeof(double) + 6 * sizeof(std::uint32_t));  // b's
  EXPECT_EQ(both, first + second);
  // The legacy policy takes no per-job cap.
  EXPECT_EQ(plan_facade_batches(s, 0, 1, kLegacy, std::nullopt, 1000.0).error(),
            "max_sensors_per_job sizes exact policy 2 batches; the legacy policy takes max_estimated_sensors");
}

TEST(FacadeBatches, SavedBatchesDecideOwnership) {
  StateBuilder b;
  for (int t = 0; t < 6; ++t) b.tile();
  b.building(strip("x", 0), {1, 3, 5}).building(strip("y", 10), {1});
  site::SiteState s = b.build();
  finish(s, {{}, {0, 1}});  // both core in tile 1
  // x is named by saved batches of tiles 3 and 5, in that order: tile 3 owns it.
  const std::vector<SavedFacadeBatch> saved = {{"r3", {"x"}, 3, 100}, {"r5", {"x"}, 5, 100}};
  const auto own = [&](std::uint64_t t) {
    auto a = site::tile_assignment(s.assignment, t);
    SavedOwners owners{{"x", 3}};
    return split_tile_ownership(t, a.value().members, a.value().core, &owners).active;
  };
  EXPECT_EQ(own(1), std::vector<std::string>{"y"});
  EXPECT_EQ(own(3), std::vector<std::string>{"x"});
  EXPECT_TRUE(own(5).empty());
  // Under the legacy policy the saved batches decide ownership and play no other part.
  auto legacy = plan_facade_batches(s, 0, 6, kLegacy, std::span<const SavedFacadeBatch>(saved), std::nullopt);
  ASSERT_TRUE(legacy.ok()) << legacy.error();
  EXPECT_EQ(ids_of(legacy.value()), (std::vector<std::vector<std::string>>{{"y"}, {"x"}}));
  EXPECT_EQ(legacy.value()[1].tile_index, 3u);
}

TEST(FacadeBatches, ExactPolicyReusesSavedBatches) {
  StateBuilder b;
  for (int t = 0; t < 2; ++t) b.tile();
  b.building(strip("a", 0), {0}).building(strip("b", 10), {0});
  site::SiteState s = b.build();
  finish(s, {{0, 1}});
  const ExactFacadePolicy policy = exact_policy();
  const std::vector<SavedFacadeBatch> saved = {{"t0#batch0", {"a", "b", "a"}, 0, 7}};
  auto plan = plan_facade_batches(s, 0, 2, policy, std::span<const SavedFacadeBatch>(saved), std::nullopt);
  ASSERT_TRUE(plan.ok()) << plan.error();
  ASSERT_EQ(plan.value().size(), 1u);
  EXPECT_EQ(plan.value()[0].active_ids, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(plan.value()[0].key, "t0#batch0");
  EXPECT_EQ(plan.value()[0].sensor_count, 7u);
  // Given but empty: a tile with active buildings fails; one without gives nothing.
  const std::vector<SavedFacadeBatch> none;
  EXPECT_EQ(plan_facade_batches(s, 0, 2, policy, std::span<const SavedFacadeBatch>(none), std::nullopt).error(),
            "saved exact facade membership does not match selected geometry");
  EXPECT_TRUE(plan_facade_batches(s, 1, 2, policy, std::span<const SavedFacadeBatch>(none), std::nullopt)
                  .value()
                  .empty());
  const std::vector<SavedFacadeBatch> short_of_b = {{"t0", {"a"}, 0, 7}};
  EXPECT_EQ(plan_facade_batches(s, 0, 1, policy, std::span<const SavedFacadeBatch>(short_of_b), std::nullopt).error(),
            "saved exact facade membership does not match selected geometry");
  EXPECT_EQ(plan_facade_batches(s, 0, 1, policy, std::span<const SavedFacadeBatch>(saved), 0.5).error(),
            "max_sensors_per_job must be a whole number of retained sensors from 1 to 250000, got 0.5");
  // A saved batch handed to a tile it does not name.
  const SavedFacadeBatch elsewhere{"t1", {"a", "b"}, 1, 7};
  const SavedFacadeBatch* handed[] = {&elsewhere};
  const std::string_view active[] = {"a", "b"};
  EXPECT_EQ(facade_batch_policy(0, active, policy, handed, {}, std::nullopt).error(),
            "saved exact facade batch t1 belongs to tile 1, not 0");
}

TEST(FacadeBatches, ExactPolicyCountsTheTile) {
  StateBuilder b;
  b.tile();
  for (int i = 0; i < 5; ++i) b.building(strip(name("s", static_cast<std::size_t>(i)), 10.0 * i), {0});
  site::SiteState s = b.build();
  finish(s, {{0, 1, 2, 3, 4}});
  auto plan = plan_facade_batches(s, 0, 1, exact_policy(), std::nullopt, 250.0);
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(ids_of(plan.value()), (std::vector<std::vector<std::string>>{{"s0", "s1"}, {"s2"}, {"s3", "s4"}}));
  EXPECT_EQ(plan.value()[0].sensor_count, 200u);
  EXPECT_EQ(plan_facade_batches(s, 0, 1, exact_policy(), std::nullopt, 99.0).error(),
            "building \"s0\" retains 100 surface sensors, above the exact per-job target of 99");
}

TEST(FacadeBatches, ExactPolicyRefusesMalformedMembers) {
  StateBuilder b;
  b.tile().tile();
  TestMesh seven = strip("m7", 0);
  seven.coordinates.resize(7);
  b.building(seven, {0});
  TestMesh unread = strip("mu", 10);
  unread.indices.reset();
  b.building(unread, {1});
  site::SiteState s = b.build();
  finish(s, {{0}, {1}});
  // The site hands out whole triples only, so the seventh value is gone and the second triangle's
  // corner is past the two points left.
  EXPECT_EQ(plan_facade_batches(s, 0, 1, exact_policy(), std::nullopt, std::nullopt).error(),
            "geometry m7: index 2 out of range: the mesh has 2 vertices");
  EXPECT_EQ(plan_facade_batches(s, 1, 2, exact_policy(), std::nullopt, std::nullopt).error(),
            "mesh mu has no readable indices");
  // Both tiles of one chunk fail: the lower tile's text.
  EXPECT_EQ(plan_facade_batches(s, 0, 2, exact_policy(), std::nullopt, std::nullopt).error(),
            "geometry m7: index 2 out of range: the mesh has 2 vertices");
  // Under the legacy policy the same members estimate from their whole points.
  EXPECT_TRUE(plan_facade_batches(s, 0, 2, kLegacy, std::nullopt, std::nullopt).ok());
}

TEST(FacadeMeshes, ShapeRules) {
  const std::vector<double> three = {-0.0, 0.1, 0, 1, 0, 0, 0, 1, 0};
  auto mesh = check_mesh_shape("m", three, std::vector<std::uint32_t>{0, 1, 2});
  ASSERT_TRUE(mesh.ok());
  EXPECT_FALSE(std::signbit(mesh.value().mesh.positions[0][0]));
  EXPECT_EQ(mesh.value().mesh.positions[0][1], 0.10000000149011612);
  EXPECT_EQ(check_mesh_shape("m", three, std::vector<std::uint32_t>{0, 1, 3}).error(),
            "index 3 out of range: the mesh has 3 vertices");
  EXPECT_EQ(check_mesh_shape("m", std::vector<double>(7), std::vector<std::uint32_t>{0, 1, 2, 0}).error(),
            "coordinates length not a multiple of 3");
  EXPECT_EQ(check_mesh_shape("m", three, std::vector<std::uint32_t>{0, 1}).error(),
            "indices length not a multiple of 3");
  EXPECT_TRUE(check_mesh_shape("m", three, {}).value().mesh.triangles.empty());
  // Just below the halfway point past the largest binary32 rounds to it; the halfway point itself
  // (a tie, to even) and beyond become infinite.
  const std::vector<double> huge = {3.4028235677973366e38, -1e300, 3.40282356e38};
  const auto big = check_mesh_shape("h", huge, {}).value().mesh.positions[0];
  EXPECT_EQ(big[0], INFINITY);
  EXPECT_EQ(big[1], -INFINITY);
  EXPECT_EQ(big[2], static_cast<double>(std::numeric_limits<float>::max()));
  site::MeshView view;
  view.id = "v";
  view.coordinates = three;
  view.indices = std::vector<std::uint32_t>{0, 1, 3};
  EXPECT_EQ(member_batch_mesh(view).error(), "geometry v: index 3 out of range: the mesh has 3 vertices");
}

TEST(FacadeMeshes, GroundTerrain) {
  const auto view = [](std::string_view id, std::vector<double> c, std::optional<std::vector<std::uint32_t>> i) {
    site::MeshView v;
    v.id = id;
    v.coordinates = std::move(c);
    v.indices = std::move(i);
    return v;
  };
  EXPECT_TRUE(std::holds_alternative<std::monostate>(tile_ground_terrain(std::nullopt)));
  std::vector<site::MeshView> flat;
  flat.push_back(view("g", {0, 0, 0}, std::vector<std::uint32_t>{}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(tile_ground_terrain(flat)));
  flat.push_back(view("u", {0, 0, 0}, std::nullopt));
  EXPECT_EQ(std::get<std::string>(tile_ground_terrain(flat)), "mesh u has no readable indices");
  // Two members with one id: the later geometry at the earlier place.
  std::vector<site::MeshView> twice;
  twice.push_back(view("g", {0, 0, 0, 1, 0, 0, 0, 1, 0}, std::vector<std::uint32_t>{0, 1, 2}));
  twice.push_back(view("g", {0, 0, 5, 1, 0, 5, 0, 1, 5}, std::vector<std::uint32_t>{0, 1, 2}));
  const auto merged = std::get<hash::TerrainMesh>(tile_ground_terrain(twice));
  EXPECT_EQ(merged.coordinates, (std::vector<double>{0, 0, 5, 1, 0, 5, 0, 1, 5}));
}

// Ground of a tile as the site keeps it: one sliced entry per tile.
terrain::TileTerrainEntry ground_entry(std::string key, double z, std::vector<std::uint32_t> indices) {
  terrain::TileTerrainEntry e;
  e.key = std::move(key);
  e.coordinates = {-50, -50, z, 200, -50, z, -50, 200, z, 200, 200, z};
  e.indices = std::move(indices);
  return e;
}

TEST(FacadeBatches, EachTileTerrainIsComputedOnce) {
  StateBuilder b;
  for (int t = 0; t < 8; ++t) b.tile();
  std::vector<std::vector<terrain::TileTerrainEntry>> ground;
  for (int t = 0; t < 8; ++t) {
    b.building(strip(name("s", static_cast<std::size_t>(t)), 0), {static_cast<std::size_t>(t)});
    ground.push_back({ground_entry("g", -5, {0, 1, 2, 1, 3, 2})});
  }
  // Tile 7's ground names a corner past its vertices: its refusal is kept like a mesh.
  ground[7][0].indices = {0, 1, 9};
  b.terrain(ground);
  site::SiteState s = b.build();
  std::vector<site::EntityList> core;
  for (std::uint64_t t = 0; t < 8; ++t) core.push_back({t});
  finish(s, core);
  give_tile_cells(s);
  const std::uint64_t before = tile_ground_terrain_fills();
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int k = 0; k < 4; ++k) {
    callers.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        if (plan_facade_batches(s, 0, 7, exact_policy(), std::nullopt, std::nullopt).ok()) ++ok;
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(ok.load(), 12);
  EXPECT_EQ(tile_ground_terrain_fills() - before, 7u);
  for (std::uint64_t t = 0; t < 7; ++t) EXPECT_TRUE(s.layers.terrain->tile_cell(t)->filled());
  EXPECT_FALSE(s.layers.terrain->tile_cell(7)->filled());
  const std::string refused = "geometry g: index 9 out of range: the mesh has 4 vertices";
  EXPECT_EQ(plan_facade_batches(s, 7, 8, exact_policy(), std::nullopt, std::nullopt).error(), refused);
  EXPECT_EQ(plan_facade_batches(s, 7, 8, exact_policy(), std::nullopt, std::nullopt).error(), refused);
  EXPECT_EQ(tile_ground_terrain_fills() - before, 8u);
  EXPECT_TRUE(std::holds_alternative<std::string>(
      s.layers.terrain->tile_cell(7)->get([] { return site::TileGroundTerrain{}; })));
  // The cached ground lies below the strips: counting on it keeps every sensor.
  auto counted = plan_facade_batches(s, 0, 1, exact_policy(), std::nullopt, std::nullopt);
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted.value()[0].sensor_count, 100u);
}

TEST(FacadeBatches, OneThreadAndManyPlanAlike) {
  StateBuilder b;
  for (int t = 0; t < 11; ++t) b.tile();
  std::vector<site::EntityList> core;
  for (int i = 0; i < 22; ++i) {
    b.building(strip(name("k", static_cast<std::size_t>(i)), 5.0 * i), {static_cast<std::size_t>(i % 11)});
  }
  for (std::uint64_t t = 0; t < 11; ++t) core.push_back({t, t + 11});
  site::SiteState s = b.build();
  finish(s, core);
  FacadeBatchPlan many = plan_facade_batches(s, 0, 11, exact_policy(), std::nullopt, 150.0).value();
  FacadeBatchPlan one;
  {
    ThreadLimit limit(1);
    one = plan_facade_batches(s, 0, 11, exact_policy(), std::nullopt, 150.0).value();
  }
  EXPECT_EQ(ids_of(one), ids_of(many));
  ASSERT_EQ(many.size(), 22u);
  for (std::size_t k = 0; k < many.size(); ++k) EXPECT_EQ(many[k].tile_index, k / 2);
}

}  // namespace
}  // namespace om::surface_batch
