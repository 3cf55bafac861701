/*
 * Checks prepare_tile_terrain on terrain meshes prepared from JSON. The tests cover what each tile
 * gets for members that cannot be sliced, when a tile lands in fallback_tile_ids, and the order in
 * which the tile, solids, margin and origin arguments are refused. slice_json gives every tile an
 * empty solids entry and passes no margin or origin.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "terrain/terrain_mesh.h"
#include "terrain/tile_terrain.h"

namespace om::terrain {
namespace {

// A single tiling configuration shared by every test.
constexpr tiling::TilingConfig kSolar{512.0, 512, 768.0, 512.0, 512, 1.0};

TileTerrain slice_json(const char* document, const std::vector<tiling::Tile>& tiles) {
  auto doc = json::parse(document);
  EXPECT_TRUE(doc.ok());
  const auto meshes = prepare_terrain_meshes(doc.value().root());
  // One empty box per tile, because the solids list must have exactly one entry per tile.
  const std::vector<std::optional<PlanBox>> solids(tiles.size());
  auto r = prepare_tile_terrain(meshes, tiles, kSolar, solids, std::nullopt, std::nullopt);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// The null member and the member without coordinates pass through verbatim as their compact text,
// with no siblings or coordinates. The bad-index mesh is not verbatim: its coordinates are
// shifted, 600 − 512 = 88 and 601 − 512 = 89 with z unchanged, and id and indices are kept as
// siblings in document order.
TEST(TileTerrain, JsonPassthroughKinds) {
  // Tile (1, 1): sw (512, 512), so coordinates move by (-512, -512).
  const TileTerrain t = slice_json(
      R"({"n":null,"nocoords":{"indices":[0,1,2],"id":1},"badidx":{"id":"b","coordinates":[600,600,1,601,600,1,600,601,1],"indices":[0,1,7]}})",
      {{1, 1, "t"}});
  ASSERT_EQ(t.tiles.size(), 1u);
  const auto& e = t.tiles[0];
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].verbatim->text, "null");
  EXPECT_EQ(e[1].verbatim->text, R"({"indices":[0,1,2],"id":1})");
  EXPECT_TRUE(e[1].siblings.empty() && e[1].coordinates.empty());
  EXPECT_FALSE(e[2].verbatim);
  EXPECT_EQ(e[2].coordinates, (std::vector<double>{88, 88, 1, 89, 88, 1, 88, 89, 1}));
  ASSERT_EQ(e[2].siblings.size(), 2u);
  EXPECT_EQ(e[2].siblings[1].key, "indices");
  EXPECT_EQ(e[2].siblings[1].value.text, "[0,1,7]");
  EXPECT_TRUE(t.fallback_tile_ids.empty());  // nothing was sliceable
}

// A broken mesh with a 3-element indices array keeps tile a out of the fallback list. With a
// 2-element array, tile b falls back, its first entry is marked whole, and the broken mesh's
// "[0,1]" is its last sibling.
TEST(TileTerrain, OwnIndicesCountAsTerrain) {
  // One sliceable mesh far away; a broken mesh whose `indices` array holds 3 elements keeps tile
  // a out of the fallback list, while tile b (its 2-element array) falls back.
  const TileTerrain t = slice_json(
      R"({"far":{"coordinates":[9000,9000,0,9001,9000,0,9000,9001,0],"indices":[0,1,2]},"broken":{"coordinates":[0,0,0],"indices":[0,1,2]}})",
      {{0, 0, "a"}});
  EXPECT_TRUE(t.fallback_tile_ids.empty());
  const TileTerrain u = slice_json(
      R"({"far":{"coordinates":[9000,9000,0,9001,9000,0,9000,9001,0],"indices":[0,1,2]},"broken":{"coordinates":[0,0,0],"indices":[0,1]}})",
      {{0, 0, "b"}});
  ASSERT_EQ(u.fallback_tile_ids, std::vector<std::string>{"b"});
  ASSERT_EQ(u.tiles[0].size(), 2u);
  EXPECT_TRUE(u.tiles[0][0].whole);
  EXPECT_EQ(u.tiles[0][1].siblings.back().value.text, "[0,1]");
}

// Each call fixes one argument, which exposes the order: a solids list whose count does not match
// the tiles, a repeated tile, a margin of -1, and only after the margin 0.0 is accepted, an origin
// whose latitude is 100.
TEST(TileTerrain, RefusalOrder) {
  const std::vector<PreparedTerrainMesh> none;
  const std::vector<tiling::Tile> tiles = {{0, 0, "a"}, {0, 0, "b"}};
  const std::vector<std::optional<PlanBox>> one(1), two(2);
  auto count = prepare_tile_terrain(none, tiles, kSolar, one, -1.0, SiteOrigin{0, 100});
  EXPECT_EQ(count.error().message(), "Terrain 'solids_bbox': one entry per tile is required (2 tiles, 1 entries)");
  auto repeat = prepare_tile_terrain(none, tiles, kSolar, two, -1.0, SiteOrigin{0, 100});
  EXPECT_EQ(repeat.error().message(), "tile (row 0, col 0) is listed more than once");
  const std::vector<tiling::Tile> distinct = {{0, 0, "a"}, {0, 1, "b"}};
  auto margin = prepare_tile_terrain(none, distinct, kSolar, two, -1.0, SiteOrigin{0, 100});
  EXPECT_EQ(margin.error().message().rfind("Terrain 'terrain_context_margin_m': must be", 0), 0u);
  auto origin = prepare_tile_terrain(none, distinct, kSolar, two, 0.0, SiteOrigin{0, 100});
  EXPECT_EQ(origin.error().message(),
            "Terrain 'site_origin': frame origin must be a finite lon/lat pair with |lat| <= 90, got (0, 100)");
}

}  // namespace
}  // namespace om::terrain
