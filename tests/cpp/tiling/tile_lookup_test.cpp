/*
 * Tests tile lookup by position, tile reference parsing, refusal of a bare config word, grid
 * ordering and building assignment. The central check compares TileLookup with a brute-force
 * filter. The filter widens each query by the inference size, a margin and one extra cell per
 * side, then lists matching cells in grid order. Edge queries cover far, NaN and infinite bounds
 * and a row at the top of the 64-bit range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <algorithm>
#include <vector>

#include "json/json_reader.h"
#include "tiling/building_assignment.h"
#include "tiling/tile_lookup.h"
#include "tiling/tile_refs.h"

namespace om::tiling {
namespace {

using Positions = std::vector<std::uint64_t>;

// The answer by its definition: every listed cell in the clamped ranges, row then column.
Positions by_definition(const std::vector<GridCell>& cells, double inference, double step,
                        double margin, double min_x, double max_x, double min_y, double max_y) {
  // sw is the tile's south-west offset from its grid point: half a step less half the inference
  // size. With inference 512, step 256 and margin 64, sw is -128, and a query with min_x = max_x =
  // 0 gives columns from floor(-448 / 256) - 1 = -3 to ceil(192 / 256) + 1 = 2.
  const double sw = step / 2 - inference / 2;
  const double c0 = std::floor((min_x - inference - margin - sw) / step) - 1;
  const double c1 = std::ceil((max_x + margin - sw) / step) + 1;
  const double r0 = std::floor((min_y - inference - margin - sw) / step) - 1;
  const double r1 = std::ceil((max_y + margin - sw) / step) + 1;
  Positions out;
  // Walking grid_order keeps the answer sorted by row then column, as the lookup returns it.
  for (const std::size_t p : grid_order(cells)) {
    const auto r = static_cast<double>(cells[p].row), c = static_cast<double>(cells[p].col);
    if (r >= r0 && r <= r1 && c >= c0 && c <= c1) out.push_back(p);
  }
  return out;
}

TEST(TileLookup, RangeWalkAndIndexWalkAgreeWithDefinition) {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> coord(-2000.0, 6000.0), extent(0.0, 3000.0);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<GridCell> cells;
    // Up to 39 cells on a 12 by 12 grid, so queries often cover all of them or none.
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) cells.push_back({rng() % 12, rng() % 12});
    // Distinct cells only: the lookup's answer for a repeated cell is its last position.
    std::sort(cells.begin(), cells.end(), [](auto a, auto b) { return a.row < b.row || (a.row == b.row && a.col < b.col); });
    cells.erase(std::unique(cells.begin(), cells.end(), [](auto a, auto b) { return a.row == b.row && a.col == b.col; }), cells.end());
    // Shuffling makes list positions differ from grid order, so the answer must be given as the
    // original indices.
    std::shuffle(cells.begin(), cells.end(), rng);
    const TileLookup lookup(cells, 512.0, 256.0, 64.0);
    for (int q = 0; q < 20; ++q) {
      const double x = coord(rng), y = coord(rng);
      const double w = extent(rng), h = extent(rng);
      EXPECT_EQ(lookup.tiles_meeting(x, x + w, y, y + h),
                by_definition(cells, 512.0, 256.0, 64.0, x, x + w, y, y + h));
    }
  }
}

TEST(TileLookup, FarNanAndHugeRows) {
  const std::vector<GridCell> cells = {{0, 0}, {1, 1}, {std::numeric_limits<std::uint64_t>::max(), 0}};
  const TileLookup lookup(cells, 512.0, 512.0, 128.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Bounds far from the two small cells, and any NaN bound, meet nothing.
  EXPECT_TRUE(lookup.tiles_meeting(1e7, 1e7 + 1, 0, 1).empty());
  EXPECT_TRUE(lookup.tiles_meeting(-1e7, -1e7 + 1, 0, 1).empty());
  EXPECT_TRUE(lookup.tiles_meeting(nan, 1, 0, 1).empty());
  EXPECT_TRUE(lookup.tiles_meeting(0, 1, 0, nan).empty());
  // A query over everything walks the three entries, never the 10^18 rows of the range.
  const double inf = std::numeric_limits<double>::infinity();
  // Position 2, at the largest 64-bit row, is left out even of the unbounded query.
  EXPECT_EQ(lookup.tiles_meeting(-inf, inf, -inf, inf), (Positions{0, 1}));
  EXPECT_EQ(lookup.tiles_meeting(0, 1, 0, 1), (Positions{0, 1}));
}

TEST(TileRefs, ShapesAndRepeats) {
  // Keys beyond row, col and tileId, such as x, are ignored.
  auto ok = parse_tile_refs(R"([{"row":2,"col":1,"tileId":"a","x":null},{"row":0,"col":3,"tileId":"b"}])");
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok.value().size(), 2U);
  EXPECT_EQ(ok.value()[0].row, 2U);
  EXPECT_EQ(ok.value()[1].tile_id, "b");
  // A negative row, a row written as 1.0, a missing tileId and an array in place of an object all
  // give the same message.
  for (const char* bad : {R"([{"row":-1,"col":0,"tileId":"a"}])", R"([{"row":1.0,"col":0,"tileId":"a"}])",
                          R"([{"row":1,"col":0}])", R"([[1,0,"a"]])"}) {
    auto r = parse_tile_refs(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "each tile needs row, col, tileId");
  }
  // Two entries at one cell are refused even when their ids differ, and the message prints the
  // full 64-bit column.
  auto twice = parse_tile_refs(R"([{"row":7,"col":18446744073709551615,"tileId":"a"},{"row":7,"col":18446744073709551615,"tileId":"b"}])");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "tile (row 7, col 18446744073709551615) is listed more than once");
}

TEST(TileRefs, ConfigTextRefusal) {
  auto r = parse_tiling_config_json("solar");
  ASSERT_FALSE(r.ok());
  // rfind at position 0 checks only that the message starts with this text. The bare word is not
  // JSON, while the quoted string below parses.
  EXPECT_EQ(r.error().message().rfind(
                "config_json must be a TilingConfig object (dataclasses.asdict(config)), not an "
                "analysis-type name (e.g. \"solar\"). JSON parse error: expected value at line 1 column 1",
                0),
            0U)
      << r.error().message();
  EXPECT_TRUE(parse_tiling_config_json("\"solar\"").ok());
}

TEST(GridOrder, StableByRowThenColumn) {
  const std::vector<GridCell> cells = {{1, 0}, {0, 5}, {1, 0}, {0, 1}, {std::uint64_t{1} << 63, 0}};
  // Sorted order is (0,1), (0,5), (1,0), (1,0), (2^63,0): the two (1,0) cells keep their input
  // order 0 then 2, and 2^63 sorts last as unsigned.
  EXPECT_EQ(grid_order(cells), (std::vector<std::size_t>{3, 1, 0, 2, 4}));
}

TEST(BuildingAssignment, SharedTileIdTakesTheLaterCopyInPlace) {
  const std::string buildings = R"({"a":{"coordinates":[600,10,0,700,20,0]},"b":{"coordinates":[10,10,0]}})";
  auto doc = json::parse(buildings);
  ASSERT_TRUE(doc.ok());
  const std::vector<Tile> tiles = {{0, 1, "same"}, {0, 0, "same"}};
  // Both tiles share the id "same", so one key holds both buildings. a's x values drop by 512,
  // from 600 to 88 and from 700 to 188, while b at x 10 is unchanged, and every number is written
  // with a decimal point.
  auto r = assign_buildings_core(doc.value().root(), tiles, kSolarTiling, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(write_building_assignment(r.value()),
            R"({"same":{"a":{"coordinates":[88.0,10.0,0.0,188.0,20.0,0.0]},"b":{"coordinates":[10.0,10.0,0.0]}}})");
}

}  // namespace
}  // namespace om::tiling
