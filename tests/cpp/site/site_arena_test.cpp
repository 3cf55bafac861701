/*
 * Tests site_arena, which writes a range of a SiteState's tiles into one byte arena. Each tile
 * gets five slots, here geometries, context, terrain, vegetation and ground material, with running
 * offsets and a group hash for each slot. SiteBuilder packs entities and their slim meshes, adds
 * tiles with a scale and offset, and build() creates the hash cells only after the member and
 * context lists are final. The cases cover key and id ordering, number text, tile-frame leaves,
 * facade moves of inactive buildings, range refusals, the 4 GiB limit, and identical output at any
 * thread count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "hash/content_hash.h"
#include "site/site_arena.h"

namespace om::site {
namespace {

// A hand-built site: entities packed in the site frame, tiles with their affines and lists, and
// whichever groups a case gives it. Cells are made once the lists are final.
struct SiteBuilder {
  // The state being assembled; cases also write documents and layer texts straight into it before
  // build().
  SiteState s;

  // Each packed group starts its offsets at 0, so entity i spans offsets[i]..offsets[i+1].
  SiteBuilder() {
    s.assignment.buildings.offsets = {0};
    s.assignment.context_geometry.offsets = {0};
  }

  // Appends the id and coordinates and returns the new entity's index, which member and context
  // lists refer to.
  static std::uint64_t add(PackedGroup& g, std::string id, const std::vector<double>& xyz) {
    g.ids.push_back(std::move(id));
    g.coordinates.insert(g.coordinates.end(), xyz.begin(), xyz.end());
    g.offsets.push_back(g.coordinates.size());
    return g.ids.size() - 1;
  }
  // The slim mesh is pushed in step with the packed building, so slim index and packed index
  // always match; context() keeps the same pairing.
  std::uint64_t building(std::string id, const std::vector<double>& xyz, SlimMesh slim) {
    if (!s.layers.geometries_slim) s.layers.geometries_slim.emplace();
    s.layers.geometries_slim->push_back(std::move(slim));
    return add(s.assignment.buildings, std::move(id), xyz);
  }
  std::uint64_t context(std::string id, const std::vector<double>& xyz, SlimMesh slim) {
    if (!s.layers.context_slim) s.layers.context_slim.emplace();
    s.layers.context_slim->push_back(std::move(slim));
    return add(s.assignment.context_geometry, std::move(id), xyz);
  }
  // Only the id, scale, x and y offsets and member/context lists vary; the four bounds are left at
  // zero.
  std::size_t tile(std::string id, double scale, double dx, double dy, EntityList members,
                   EntityList context = {}) {
    s.assignment.tiles.push_back({std::move(id), 0, 0, 0, 0, scale, dx, dy, 512, 512});
    s.assignment.members.push_back(std::move(members));
    s.assignment.context.push_back(std::move(context));
    return s.assignment.tiles.size() - 1;
  }
  // Cells are sized from each tile's member and context counts, and only for groups whose slim
  // layer exists, so every tile() call must come first.
  SiteState build() {
    auto& l = s.layers;
    for (std::size_t t = 0; t < s.assignment.tile_count(); ++t) {
      if (l.geometries_slim) l.geometries_cells.emplace_back(s.assignment.members[t].size());
      if (l.context_slim) l.context_cells.emplace_back(s.assignment.context[t].size());
    }
    return std::move(s);
  }
};

// The indices appear twice: as raw JSON member text for writing and as a parsed list for hashing.
// Extra members follow them.
SlimMesh triangle_slim(std::vector<SlimMember> extra = {}) {
  SlimMesh m;
  m.members.push_back({"indices", "[0,1,2]"});
  for (auto& e : extra) m.members.push_back(std::move(e));
  m.indices = std::vector<std::uint32_t>{0, 1, 2};
  return m;
}

std::vector<double> triangle_at(double x) { return {x, 0, 0, x + 1, 0, 0, x, 1, 0}; }

// Expected leaf for a mesh already given in tile-frame coordinates.
std::string leaf(const std::vector<double>& tile_frame_xyz, const std::vector<std::uint32_t>& idx) {
  return hash::hex_digest(hash::entity_mesh_digest(tile_frame_xyz, idx).value());
}
// Expected group hash for a list of leaves, composed at Tile level.
std::string roll_up(std::vector<std::string> leaves) {
  return hash::compose_hashes(leaves, hash::ComposeLevel::Tile).value();
}

// Bytes of slot k, taken between offsets k and k+1.
std::string slot(const SiteArena& a, std::size_t k) {
  return std::string(a.bytes.begin() + a.offsets[k], a.bytes.begin() + a.offsets[k + 1]);
}

std::string numbered(const char* prefix, int i) {
  std::string s = prefix;
  s += std::to_string(i);
  return s;
}

// Fails the test with the error message if the call is refused, then returns the arena.
SiteArena arena_of(const SiteState& s, std::uint64_t start, std::uint64_t end,
                   const ActiveIds* active = nullptr) {
  auto r = site_arena(s, start, end, active);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return std::move(r).value();
}

// One tile at identity scale. Ids are written in UTF-16 order ("B", "a", "b"), and slim members
// are merged with "coordinates" in key order. Numbers use JS-style text: -0 becomes 0, 1e21
// becomes 1e+21, and 1e-7 stays 1e-7.
TEST(SiteArena, TileInTheSiteFrameWritesEverySlotExactly) {
  SiteBuilder b;
  const std::vector<double> with_negative_zero{-0.0, 2.5, 1e21, 1, 0, 0, 0, 1e-7, 0};
  const auto lower_b = b.building("b", triangle_at(0), triangle_slim({{"mesh_id", "\"m\""}}));
  const auto lower_a = b.building("a", with_negative_zero, triangle_slim());
  const auto upper_b = b.building("B", triangle_at(2), SlimMesh{{{"height", "3"}}, std::nullopt});
  // Seven values: the trailing lone value is dropped.
  const auto seven = b.context("c7", {1, 2, 3, 4, 5, 6, 7},
                               SlimMesh{{{"indices", "[]"}}, std::vector<std::uint32_t>{}});
  // Has neither coordinates nor slim members, so its body comes from context_document, with keys
  // re-sorted and numbers rewritten (1.50 to 1.5, -0.0 to 0).
  const auto loose = b.context("loose", {}, SlimMesh{});
  b.s.context_document.emplace();
  b.s.context_document->put("loose", R"({"z":1,"coordinates":[0,0,0],"a":[1.50,-0.0]})");
  b.tile("t0", 1.0, 0.0, 0.0, {lower_b, lower_a, upper_b}, {seven, loose});
  // Vegetation entries arrive unsorted and carry an empty hash text.
  b.s.layers.vegetation_texts = std::vector<TileLayerTexts>{
      {{{"tree-2", "{\"h\":2}", ""}, {"tree-1", "{\"h\":1}", ""}}, ""}};
  // The stored 64-character hash is passed through unchanged as slot 4's hash.
  b.s.layers.ground_material_texts =
      std::vector<TileLayerTexts>{{{{"water", "{\"type\":\"FeatureCollection\"}", ""}},
                                   std::string(64, 'a')}};
  // Five slots for one tile give six offsets.
  const SiteState s = b.build();

  const SiteArena a = arena_of(s, 0, 1);
  ASSERT_EQ(a.offsets.size(), 6u);
  EXPECT_EQ(slot(a, 0),
            R"({"B":{"coordinates":[2,0,0,3,0,0,2,1,0],"height":3},)"
            R"("a":{"coordinates":[0,2.5,1e+21,1,0,0,0,1e-7,0],"indices":[0,1,2]},)"
            R"("b":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2],"mesh_id":"m"}})");
  EXPECT_EQ(slot(a, 1),
            R"({"c7":{"coordinates":[1,2,3,4,5,6],"indices":[]},)"
            R"("loose":{"a":[1.5,0],"coordinates":[0,0,0],"z":1}})");
  // No terrain layer, so the terrain slot holds zero bytes.
  EXPECT_EQ(slot(a, 2), "");
  EXPECT_EQ(slot(a, 3), R"({"tree-1":{"h":1},"tree-2":{"h":2}})");
  EXPECT_EQ(slot(a, 4), R"({"water":{"type":"FeatureCollection"}})");
  EXPECT_EQ(a.offsets.back(), a.bytes.size());

  // "B" has no indices: no leaf, so no geometries hash. The loose context entity has none either.
  EXPECT_EQ(a.hashes, (std::vector<std::string>{"", "", "", "", std::string(64, 'a')}));
}

// Two tiles: the second maps site x to 0.5·x+10 and y to y−3, so m1's vertex at (5,0) lands on
// (12.5,−3).
TEST(SiteArena, GroupHashesRollUpTileFrameLeavesAndKeepTheStoredBits) {
  SiteBuilder b;
  const std::vector<double> zeros{-0.0, 0, 0, 1, 0, 0, 0, 1, 0};
  const auto m0 = b.building("m0", zeros, triangle_slim());
  const auto m1 = b.building("m1", triangle_at(5), triangle_slim());
  const auto c0 = b.context("c0", triangle_at(-0.0), triangle_slim());
  b.tile("site-frame", 1.0, 0.0, 0.0, {m0, m1}, {c0});
  b.tile("moved", 0.5, 10.0, -3.0, {m1}, {c0});
  const SiteState s = b.build();
  const std::vector<std::uint32_t> idx{0, 1, 2};

  // Two tiles times five slots make ten slots and eleven offsets.
  const SiteArena a = arena_of(s, 0, 2);
  // Buildings in the site frame keep -0.0 for the leaf (written "0"); context is computed, so
  // its -0.0 becomes +0.0 (scale 1 · -0 + 0).
  EXPECT_EQ(a.hashes[0], roll_up({leaf(zeros, idx), leaf(triangle_at(5), idx)}));
  // A -0.0 coordinate hashes differently from +0.0, which shows the site-frame leaf uses the
  // stored bits.
  EXPECT_NE(leaf(zeros, idx), leaf(triangle_at(0), idx));
  EXPECT_EQ(a.hashes[1], roll_up({leaf(triangle_at(0), idx)}));
  EXPECT_EQ(slot(a, 1), R"({"c0":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]}})");
  const std::vector<double> moved{0.5 * 5 + 10, -3, 0, 0.5 * 6 + 10, -3, 0, 0.5 * 5 + 10, -2, 0};
  EXPECT_EQ(a.hashes[5], roll_up({leaf(moved, idx)}));
  EXPECT_EQ(slot(a, 5),
            R"({"m1":{"coordinates":[12.5,-3,0,13,-3,0,12.5,-2,0],"indices":[0,1,2]}})");
  // Offsets run on: tile 1's first slot starts where tile 0's last one ends.
  EXPECT_EQ(a.offsets.size(), 11u);
  EXPECT_EQ(a.offsets[10], a.bytes.size());

  // A one-tile range of tile 1 is the same text, offsets counted from its own start.
  const SiteArena one = arena_of(s, 1, 2);
  EXPECT_EQ(slot(one, 0), slot(a, 5));
  EXPECT_EQ(one.offsets[0], 0u);
}

// The cell is filled in advance with a made-up digest, and the arena uses it instead of hashing
// the mesh.
TEST(SiteArena, BodiesGoThroughTheSitesCells) {
  SiteBuilder b;
  const auto m = b.building("m", triangle_at(0), triangle_slim());
  b.tile("t", 1.0, 0.0, 0.0, {m});
  const SiteState s = b.build();
  hash::Digest planted{};
  planted[0] = 0xab;
  s.layers.geometries_cells[0][0].get([&] { return std::optional<hash::Digest>(planted); });
  EXPECT_EQ(arena_of(s, 0, 1).hashes[0], roll_up({hash::hex_digest(planted)}));
}

// Bodies are empty, so only id order is tested: code-unit order puts "B" before "a" and the
// four-byte id before the three-byte one.
TEST(SiteArena, IdsSortByUtf16CodeUnits) {
  SiteBuilder b;
  EntityList members;
  for (const char* id : {"b", "\xEF\xBF\xBD", "a", "\xF0\x9F\x98\x80", "B"}) {
    members.push_back(b.building(id, {}, SlimMesh{}));
  }
  b.tile("t", 1.0, 0.0, 0.0, members);
  const SiteState s = b.build();
  EXPECT_EQ(slot(arena_of(s, 0, 1), 0),
            "{\"B\":{\"coordinates\":[]},\"a\":{\"coordinates\":[]},\"b\":{\"coordinates\":[]},"
            "\"\xF0\x9F\x98\x80\":{\"coordinates\":[]},\"\xEF\xBF\xBD\":{\"coordinates\":[]}}");
}

// With no coordinates, an empty index list hashes as the empty mesh. A missing list gives no leaf,
// and indices 0..2 point past the zero vertices, so that also gives no leaf. Scale 2 and offset 1
// have nothing to act on.
TEST(SiteArena, EmptyPackedRangeHasALeafOnlyForAnEmptyIndexList) {
  const std::vector<std::uint32_t> none;
  const std::string empty_mesh = hash::hex_digest(hash::entity_mesh_digest({}, none).value());
  struct Case {
    std::optional<std::vector<std::uint32_t>> indices;
    std::string hash;
  };
  for (const Case& c : {Case{std::vector<std::uint32_t>{}, roll_up({empty_mesh})},
                        Case{std::nullopt, ""}, Case{std::vector<std::uint32_t>{0, 1, 2}, ""}}) {
    SiteBuilder b;
    const auto m = b.building("m", {}, SlimMesh{{}, c.indices});
    b.tile("t", 2.0, 1.0, 1.0, {m});
    const SiteState s = b.build();
    const SiteArena a = arena_of(s, 0, 1);
    EXPECT_EQ(slot(a, 0), R"({"m":{"coordinates":[]}})");
    EXPECT_EQ(a.hashes[0], c.hash);
  }
}

// A building exists but no tile lists it, so the geometries group is present and writes "{}".
// Context and terrain are absent and write zero bytes. Empty vegetation and ground groups write
// "{}", and the ground group gets no hash despite its stored text. Offsets: 0, 2, 2, 2, 4, 6.
TEST(SiteArena, AbsentGroupsAreZeroByteSlotsAndEmptyTilesAreBraces) {
  SiteBuilder b;
  b.building("far", triangle_at(0), triangle_slim());
  b.tile("t", 1.0, 0.0, 0.0, {});
  b.s.layers.vegetation_texts = std::vector<TileLayerTexts>(1);
  b.s.layers.ground_material_texts = std::vector<TileLayerTexts>{{{}, std::string(64, 'f')}};
  const SiteState s = b.build();
  const SiteArena a = arena_of(s, 0, 1);
  // Context group absent, terrain absent; a ground group without entries has no hash.
  EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), "{}{}{}");
  EXPECT_EQ(a.offsets, (std::vector<std::uint32_t>{0, 2, 2, 2, 4, 6}));
  EXPECT_EQ(a.hashes, std::vector<std::string>(5));

  // Without any slim or text layer, every slot is empty and all six offsets are 0.
  SiteBuilder bare;
  bare.tile("t", 1.0, 0.0, 0.0, {});
  const SiteArena nothing = arena_of(bare.build(), 0, 1);
  EXPECT_TRUE(nothing.bytes.empty());
  EXPECT_EQ(nothing.offsets, std::vector<std::uint32_t>(6));
}

// The expected text shows only x multiplied by the tile's scale 2 ((1,1) becomes (2,1)), and the
// 100,100 offset is not applied. Entries sort by id, and member texts are rewritten ("1.0" to 1).
TEST(SiteArena, TerrainEntriesTakeTheXScaleAndTheirOwnLeaves) {
  SiteBuilder b;
  b.building("m", triangle_at(0), triangle_slim());
  b.tile("t", 2.0, 100.0, 100.0, {});
  auto terrain = std::make_shared<SiteTileTerrain>();
  terrain->tile_terrain.tiles.resize(1);
  auto& entries = terrain->tile_terrain.tiles[0];
  entries.push_back({"z-sliced", {{"name", {"\"g\"", std::nullopt}}, {"w", {"1.0", std::nullopt}}},
                     triangle_at(1), {0, 1, 2}, std::nullopt, false});
  entries.push_back({"a-verbatim", {}, {}, {},
                     terrain::JsonText{R"({"indices":[0,1,2],"coordinates":[0,0,0,1,0,0,0,1,0]})",
                                       std::nullopt},
                     false});
  entries.push_back(
      {"m-bare", {{"indices", {"[0,1,\"x\"]", 3u}}}, {0, 0, 0}, {}, std::nullopt, false});
  terrain->entry_cells.emplace_back(entries.size());
  b.s.layers.terrain = terrain;
  const SiteState s = b.build();

  const SiteArena a = arena_of(s, 0, 1);
  EXPECT_EQ(slot(a, 2),
            R"({"a-verbatim":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]},)"
            R"("m-bare":{"coordinates":[0,0,0],"indices":[0,1,"x"]},)"
            R"("z-sliced":{"coordinates":[2,0,0,4,0,0,2,1,0],"indices":[0,1,2],)"
            R"("name":"g","w":1}})");
  // The bare entry's sibling indices do not read as a wire mesh: no leaf, so no group hash.
  EXPECT_EQ(a.hashes[2], "");
  // Its cell holds the mark of no digest; the two others hold theirs.
  const auto stored = [&](std::size_t entry) {
    const MeshHashCell& cell = terrain->entry_cells[0][entry];
    EXPECT_TRUE(cell.filled());
    const auto& digest = cell.get([] { return std::optional<hash::Digest>(); });
    return digest ? hash::hex_digest(*digest) : std::string();
  };
  EXPECT_EQ(stored(2), "");
  const std::vector<std::uint32_t> idx{0, 1, 2};
  EXPECT_EQ(stored(0), leaf({2, 0, 0, 4, 0, 0, 2, 1, 0}, idx));
  EXPECT_EQ(stored(1), leaf(triangle_at(0), idx));
}

// The single entry hashes, so the group gets a hash: x 4 and 5 scaled by 0.5 become 2 and 2.5.
TEST(SiteArena, TerrainGroupHashWhenEveryEntryHashes) {
  SiteBuilder b;
  b.tile("t", 0.5, 0.0, 0.0, {});
  auto terrain = std::make_shared<SiteTileTerrain>();
  terrain->tile_terrain.tiles.resize(1);
  terrain->tile_terrain.tiles[0].push_back(
      {"g", {}, triangle_at(4), {0, 1, 2}, std::nullopt, true});
  terrain->entry_cells.emplace_back(1);
  b.s.layers.terrain = terrain;
  const SiteArena a = arena_of(b.build(), 0, 1);
  EXPECT_EQ(a.hashes[2], roll_up({leaf({2, 0, 0, 2.5, 0, 0, 2, 1, 0}, {0, 1, 2})}));
}

// Tile 0 holds buildings "a", "b", "c" (c also a context entity) and context "k".
SiteState facade_site() {
  SiteBuilder b;
  const auto a = b.building("a", triangle_at(0), triangle_slim());
  const auto bb = b.building("b", triangle_at(1), triangle_slim());
  const auto c = b.building("c", triangle_at(2), triangle_slim());
  const auto k = b.context("k", triangle_at(3), triangle_slim());
  // Shares the id "c" with a building but sits at x 9, so the x 2 in the expected output shows the
  // building wins.
  const auto cc = b.context("c", triangle_at(9), triangle_slim());
  b.tile("t", 1.0, 0.0, 0.0, {a, bb, c}, {cc, k});
  return b.build();
}

// Buildings listed in ActiveIds stay in geometries. Every other member moves into the context
// slot, sorted together with the context entities and counted in the context hash. With all three
// active, both slots match an arena built without a filter.
TEST(SiteArenaFacade, InactiveMembersMoveToContext) {
  const SiteState s = facade_site();
  const ActiveIds all{"a", "b", "c"};
  const SiteArena every = arena_of(s, 0, 1, &all);
  const SiteArena plain = arena_of(s, 0, 1);
  EXPECT_EQ(slot(every, 0), slot(plain, 0));
  EXPECT_EQ(slot(every, 1), slot(plain, 1));

  const ActiveIds none;
  const SiteArena moved = arena_of(s, 0, 1, &none);
  EXPECT_EQ(slot(moved, 0), "{}");
  // No members remain, so there are no leaves and no geometries hash.
  EXPECT_EQ(moved.hashes[0], "");
  // "c" is both a member and a context entity: written once, as the building.
  EXPECT_EQ(slot(moved, 1),
            R"({"a":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]},)"
            R"("b":{"coordinates":[1,0,0,2,0,0,1,1,0],"indices":[0,1,2]},)"
            R"("c":{"coordinates":[2,0,0,3,0,0,2,1,0],"indices":[0,1,2]},)"
            R"("k":{"coordinates":[3,0,0,4,0,0,3,1,0],"indices":[0,1,2]}})");
  const std::vector<std::uint32_t> idx{0, 1, 2};
  EXPECT_EQ(moved.hashes[1], roll_up({leaf(triangle_at(0), idx), leaf(triangle_at(1), idx),
                                      leaf(triangle_at(2), idx), leaf(triangle_at(3), idx)}));

  const ActiveIds only_b{"b"};
  const SiteArena one = arena_of(s, 0, 1, &only_b);
  EXPECT_EQ(slot(one, 0), R"({"b":{"coordinates":[1,0,0,2,0,0,1,1,0],"indices":[0,1,2]}})");
}

// With no context group, the slot is empty when nothing moves, but moved buildings still produce a
// context object.
TEST(SiteArenaFacade, WithoutContextGroupTheSlotHoldsOnlyMovedBuildings) {
  SiteBuilder b;
  const auto a = b.building("a", triangle_at(0), triangle_slim());
  b.tile("t", 1.0, 0.0, 0.0, {a});
  const SiteState s = b.build();
  const ActiveIds all{"a"};
  EXPECT_EQ(slot(arena_of(s, 0, 1, &all), 1), "");
  const ActiveIds none;
  EXPECT_EQ(slot(arena_of(s, 0, 1, &none), 1),
            R"({"a":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]}})");

  // Members but no building group: a facade body cannot move them.
  SiteBuilder c;
  // Buildings packed directly (ids {"x"}, offsets 0..3) with no slim layer, so moving them out is
  // refused.
  c.s.assignment.buildings = {{"x"}, {0, 0, 0}, {0, 3}};
  c.context("k", triangle_at(0), triangle_slim());
  c.tile("t", 1.0, 0.0, 0.0, {0}, {0});
  const SiteState no_buildings = c.build();
  auto r = site_arena(no_buildings, 0, 1, &none);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "facade buildings are absent");
}

// An empty range 3..3 gives a single zero offset and no hashes. Ranges past the 3 tiles or running
// backwards are refused. A context entity with no slim and no document entry is also refused, and
// under both policies the first bad tile's id is reported.
TEST(SiteArena, RangesAndRefusals) {
  SiteBuilder b;
  const auto loose_x = b.context("x", {}, SlimMesh{});
  const auto loose_y = b.context("y", {}, SlimMesh{});
  b.tile("ok", 1.0, 0.0, 0.0, {});
  b.tile("bad-x", 1.0, 0.0, 0.0, {}, {loose_x});
  b.tile("bad-y", 1.0, 0.0, 0.0, {}, {loose_y});
  const SiteState s = b.build();

  const SiteArena empty = arena_of(s, 3, 3);
  EXPECT_TRUE(empty.bytes.empty());
  EXPECT_EQ(empty.offsets, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(empty.hashes.empty());

  struct Case {
    std::uint64_t start, end;
    std::string message;
  };
  for (const Case& c : {
           Case{0, 4, "tiles 0..4 are not a range of the 3 tiles the site was assigned over"},
           Case{2, 1, "tiles 2..1 are not a range of the 3 tiles the site was assigned over"},
           Case{0, 3, "context-geometry: the prepared site names x but the group does not hold it"},
           Case{2, 3, "context-geometry: the prepared site names y but the group does not hold it"},
       }) {
    for (const auto policy : {ExecutionPolicy::Sequential, ExecutionPolicy::Parallel}) {
      auto r = site_arena(s, c.start, c.end, nullptr, policy);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

// The last argument is the byte limit: exactly the arena size passes, and one byte less refuses
// the whole call.
TEST(SiteArena, OffsetsPastTheLimitAreRefusedWhole) {
  SiteBuilder b;
  const auto m = b.building("m", triangle_at(0), triangle_slim());
  b.tile("t0", 1.0, 0.0, 0.0, {m});
  b.tile("t1", 1.0, 0.0, 0.0, {m});
  const SiteState s = b.build();
  const SiteArena whole = arena_of(s, 0, 2);
  const std::uint64_t size = whole.bytes.size();
  EXPECT_TRUE(site_arena(s, 0, 2, nullptr, ExecutionPolicy::Parallel, size).ok());
  auto over = site_arena(s, 0, 2, nullptr, ExecutionPolicy::Parallel, size - 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "the site arena exceeds 4 GiB");
}

// Two identical sites, so cells filled by the one-thread run cannot feed the parallel run. Ids are
// numbered downward so the 60-entry sort has work to do.
TEST(SiteArena, SameBytesAtOneAndManyThreads) {
  SiteBuilder b;
  EntityList members;
  for (int i = 0; i < 60; ++i) {
    members.push_back(b.building(numbered("m", 59 - i), triangle_at(i * 0.37), triangle_slim()));
  }
  for (int t = 0; t < 16; ++t) b.tile(numbered("t", t), 1.0 + t * 0.01, -t * 3.1, t * 2.7, members);
  const SiteState one_thread_site = b.build();
  SiteBuilder b2;
  for (int i = 0; i < 60; ++i) {
    b2.building(numbered("m", 59 - i), triangle_at(i * 0.37), triangle_slim());
  }
  // Reuses b's member indices, which are valid because b2 adds its buildings in the same order.
  for (int t = 0; t < 16; ++t) {
    b2.tile(numbered("t", t), 1.0 + t * 0.01, -t * 3.1, t * 2.7, members);
  }
  const SiteState many_thread_site = b2.build();

  SiteArena serial;
  {
    ThreadLimit one(1);
    serial = arena_of(one_thread_site, 0, 16);
  }
  const SiteArena parallel = arena_of(many_thread_site, 0, 16);
  EXPECT_EQ(serial.bytes, parallel.bytes);
  EXPECT_EQ(serial.offsets, parallel.offsets);
  EXPECT_EQ(serial.hashes, parallel.hashes);
  // A second call reads the filled cells and answers the same.
  EXPECT_EQ(arena_of(many_thread_site, 0, 16).hashes, parallel.hashes);
  // Laid out first and placed in memory of the caller's: the same arena.
  auto pending = pending_site_arena(many_thread_site, 0, 16, nullptr);
  ASSERT_TRUE(pending.ok());
  ByteBuffer placed(pending.value().size);
  place_tile_bodies(pending.value(), placed);
  EXPECT_EQ(placed, parallel.bytes);
  EXPECT_EQ(pending.value().offsets, parallel.offsets);
  EXPECT_EQ(pending.value().hashes, parallel.hashes);
}

TEST(SiteArenaWriters, NumbersAndMeshEntries) {
  std::string out;
  // NaN and infinity become null, and a value below 1e21 is written as a full integer.
  write_number_array(out, std::vector<double>{-0.0, 3.0, -1.5, 1e21, 1e-7,
                                              123456789012345680000.0, std::nan(""),
                                              std::numeric_limits<double>::infinity()});
  EXPECT_EQ(out, "[0,3,-1.5,1e+21,1e-7,123456789012345680000,null,null]");

  out.clear();
  write_mesh_entry(out, "a\"\n\x01", std::vector<SlimMember>{}, std::vector<double>{});
  EXPECT_EQ(out, R"("a\"\n\u0001":{"coordinates":[]})");
  out.clear();
  // "coordinates" goes before the first key that sorts after it:
  // "Z" < "coordinates" < "coordinatesX".
  write_mesh_entry(out, "m",
                   std::vector<SlimMember>{{"Z", "1"}, {"coordinatesX", "2"}, {"zz", "3"}},
                   std::vector<double>{1});
  EXPECT_EQ(out, R"("m":{"Z":1,"coordinates":[1],"coordinatesX":2,"zz":3})");
  out.clear();
  write_mesh_entry(out, "m", std::vector<SlimMember>{{"a", "1"}}, std::vector<double>{});
  EXPECT_EQ(out, R"("m":{"a":1,"coordinates":[]})");
}

}  // namespace
}  // namespace om::site
