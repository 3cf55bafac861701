/*
 * Checks the per-tile outputs derived from a real assignment built through `SiteBuilder`.
 * `tile_ids_document` renders one tile's member, core, shrink-band, demoted and context ids, plus
 * its solids box, as JSON text. `all_tile_ids_document` wraps every tile's text in an array.
 * `tile_coordinates` maps member coordinates into the tile frame and returns them packed with u32
 * offsets.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "site/assignment_builder.h"
#include "site/tile_membership.h"

namespace om::site {
namespace {

using testing::SiteBuilder;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TileIdsDocument, TextForm) {
  SiteBuilder b;
  b.grid(1, 2)
      .box("a\"\\\n\x01", 10, 20, 30, 40.5)
      .building("ray", {100, 10, 0, kInf, 10, 0})
      .box("é", 600, 10, 610, 20)
      .context("c", {5, 5, 0, 6, 6, 0})
      .context("u", {});
  const SiteAssignment a = b.assign();
  EXPECT_EQ(tile_ids_document(a, 0).value(),
            "{\"tile_id\":\"r0c0\",\"members\":[\"a\\\"\\\\\\n\\u0001\",\"ray\",\"é\"],"
            "\"core\":[\"a\\\"\\\\\\n\\u0001\"],\"shrink_band\":[],\"demoted\":[],"
            "\"context\":[\"c\",\"u\"],\"solids_bbox\":[10.0,10.0,null,40.5]}");
  // A tile without members: empty lists and no box; undecidable context still listed.
  SiteBuilder empty;
  // Tile (7, 7) lies far from the box at the origin, so it gets no members, yet the
  // empty-coordinate context entity is still listed.
  empty.tile(7, 7, "far").box("a", 0, 0, 1, 1).context("u", {});
  const SiteAssignment e = empty.assign();
  EXPECT_EQ(tile_ids_document(e, 0).value(),
            "{\"tile_id\":\"far\",\"members\":[],\"core\":[],\"shrink_band\":[],\"demoted\":[],"
            "\"context\":[\"u\"],\"solids_bbox\":null}");
  EXPECT_EQ(tile_ids_document(e, 1).error().message(), "tile index 1 is outside the 1 tiles");
  EXPECT_EQ(all_tile_ids_document(e), "[" + tile_ids_document(e, 0).value() + "]");
  EXPECT_EQ(all_tile_ids_document(a),
            "[" + tile_ids_document(a, 0).value() + "," + tile_ids_document(a, 1).value() + "]");
  // With no tiles the array is empty, not `null`.
  EXPECT_EQ(all_tile_ids_document(SiteBuilder().assign()), "[]");
}

TEST(TileCoordinates, IdentityTileKeepsEveryBit) {
  // At the origin (0, 0), tile (0, 0) of a grid without overlap is the site frame itself.
  SiteBuilder b;
  b.origin(0, 0).tile(0, 0).building("a", {-0.0, 1.5, -0.0, 2.0, -0.0, 3.0}).building("e", {});
  b.box("b", 5, 5, 6, 6);
  const SiteAssignment a = b.assign();
  ASSERT_EQ(a.tiles[0].scale, 1.0);
  ASSERT_EQ(a.tiles[0].dx, 0.0);
  ASSERT_EQ(a.tiles[0].dy, 0.0);
  const TileCoordinates c = tile_coordinates(a, 0).value();
  // Building "e" has no coordinates and joins no tile, so only "a" (6 values) and the box "b" (12
  // values) appear.
  std::vector<double> want = {-0.0, 1.5, -0.0, 2.0, -0.0, 3.0, 5, 5, 0, 6, 5, 0, 6, 6, 0, 5, 6, 0};
  ASSERT_EQ(c.coordinates.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Comparing bits tells -0.0 from 0.0, so this proves the signs of the zeros survive.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(c.coordinates[i]), std::bit_cast<std::uint64_t>(want[i]));
  }
  EXPECT_EQ(c.offsets, (std::vector<std::uint32_t>{0, 6, 18}));
}

TEST(TileCoordinates, AffineTermByTerm) {
  SiteBuilder b;
  b.origin(3, 45).sizes(512, 1024, 256).grid(2, 2).box("a", 100, 100, 120, 130);
  const SiteAssignment a = b.assign();
  for (std::uint64_t t = 0; t < a.tile_count(); ++t) {
    const SiteTile& r = a.tiles[t];
    const TileCoordinates c = tile_coordinates(a, t).value();
    ASSERT_EQ(c.coordinates.size(), 12u);
    // Exact equality pins the order of operations: x is scaled and then shifted, y is only
    // shifted, and z is left as it is.
    EXPECT_EQ(c.coordinates[0], r.scale * 100.0 + r.dx);
    EXPECT_EQ(c.coordinates[1], 100.0 + r.dy);
    EXPECT_EQ(c.coordinates[2], 0.0);
  }
  EXPECT_EQ(tile_coordinates(a, 4).error().message(), "tile index 4 is outside the 4 tiles");
  // No members: no values and one zero offset.
  SiteBuilder none;
  none.tile(9, 9);
  const TileCoordinates e = tile_coordinates(none.assign(), 0).value();
  EXPECT_TRUE(e.coordinates.empty());
  // Even with no members there is a leading zero offset.
  EXPECT_EQ(e.offsets, (std::vector<std::uint32_t>{0}));
}

TEST(TileCoordinates, RefusesMoreThanU32ValuesBeforeWriting) {
  // Offsets claiming more values than a u32 can count (the first member alone just fits): judged
  // from the offsets alone, so nothing of that size is ever allocated.
  SiteAssignment a;
  a.tiles.push_back(SiteTile{"t", 0, 0, 1, 1, 1, 0, 0, 1, 1});
  a.buildings.ids = {"big", "more"};
  // The first member spans 2^32 - 1 values, which still fits a u32; the second adds 3 more. The
  // coordinate vector stays empty, so the refusal must come from the offsets before any copying.
  a.buildings.offsets = {0, 0xFFFFFFFFull, 0xFFFFFFFFull + 3};
  a.members = {{0, 1}};
  EXPECT_EQ(tile_coordinates(a, 0).error().message(),
            "a tile's coordinate buffer exceeds 2^32 f64 values");
}

}  // namespace
}  // namespace om::site
