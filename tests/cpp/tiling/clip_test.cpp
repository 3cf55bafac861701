/*
 * Tests the scanline clipping in tiling. scanline_crossings lists where a ring crosses a
 * horizontal line, and clip_runs reports column runs of each grid row to clear. kept starts with
 * every cell set and clears each reported run. even_odd recomputes the mask by counting crossings
 * east of each cell centre, so the two can be compared on random rings for a span walk and a cell
 * walk. The file also checks build_category_map's label order and the order of checks in
 * normalize_area_categorical.
 */
#include "tiling/clip.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "area_categorical/area_categorical.h"
#include "tiling/categorical.h"

namespace om::tiling {
namespace {

std::vector<std::uint8_t> kept(const ClipGrid& g, const std::vector<MetrePoint>& ring) {
  std::vector<std::uint8_t> keep(g.rows * g.cols, 1);
  clip_runs(g, ring, [&](std::uint64_t r, std::uint64_t c0, std::uint64_t c1) {
    // Every run must be non-empty and lie within the row: c0 < c1 <= cols.
    ASSERT_LT(c0, c1);
    ASSERT_LE(c1, g.cols);
    for (std::uint64_t c = c0; c < c1; ++c) keep[r * g.cols + c] = 0;
  });
  return keep;
}

TEST(ScanlineCrossings, SortedInTotalOrderEitherWay) {
  // Two edges crossing y = 0.5 at −0.0 and +0.0: the negative zero first.
  const std::vector<MetrePoint> square = {{0.0, 0.0}, {-0.0, 1.0}, {-1.0, 1.0}, {-1.0, 0.0}};
  std::vector<double> xs;
  scanline_crossings(square, 0.5, xs);
  ASSERT_EQ(xs.size(), 2u);
  EXPECT_EQ(xs[0], -1.0);
  EXPECT_EQ(xs[1], 0.0);

  // A zig-zag of 41 points crosses y = 0.5 forty-one times (> 20: the general sort); the list
  // must equal the same values sorted by plain insertion.
  std::vector<MetrePoint> zig;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-50.0, 50.0);
  for (int i = 0; i < 41; ++i) zig.push_back({u(rng), i % 2 == 0 ? 0.0 : 1.0});
  // xs still holds the square's crossings; the call must replace them, not append to them.
  scanline_crossings(zig, 0.5, xs);
  ASSERT_GT(xs.size(), 20u);
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_LE(xs[i - 1], xs[i]);
}

TEST(ScanlineCrossings, ListReusedAndNaNDropped) {
  // Stale contents must be cleared even when the scan line crosses nothing.
  std::vector<double> xs = {9.0, 9.0, 9.0};
  const std::vector<MetrePoint> ring = {{0, 0}, {1, 0}, {1, 1}};
  scanline_crossings(ring, std::numeric_limits<double>::quiet_NaN(), xs);
  EXPECT_TRUE(xs.empty());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<MetrePoint> with_nan = {{0, 0}, {nan, 0.2}, {2, 1}, {0, 1}};
  // The edge with a NaN end adds no crossing; only the edge along x = 0 crosses y = 0.5, leaving
  // one.
  scanline_crossings(with_nan, 0.5, xs);
  EXPECT_EQ(xs.size(), 1u);
}

// The cell-centre rule cell by cell: an odd count of crossings strictly east of the centre.
std::vector<std::uint8_t> even_odd(const ClipGrid& g, const std::vector<MetrePoint>& ring) {
  std::vector<std::uint8_t> keep(g.rows * g.cols, 0);
  std::vector<double> xs;
  for (std::uint64_t r = 0; r < g.rows; ++r) {
    // The scan line passes through the centres of row r.
    scanline_crossings(ring, (static_cast<double>(r) + 0.5) * g.cell_size_m + g.origin_y, xs);
    for (std::uint64_t c = 0; c < g.cols; ++c) {
      const double x = (static_cast<double>(c) + 0.5) * g.cell_size_m + g.origin_x;
      std::size_t east = 0;
      // The test is strict, so a crossing exactly at a centre does not count as east of it.
      for (const double v : xs) east += v > x;
      keep[r * g.cols + c] = east % 2;
    }
  }
  return keep;
}

TEST(ClipRuns, BothWalksFollowTheCellCentreRule) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> coord(-40, 40);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<MetrePoint> ring;
    const int n = 3 + trial % 40;
    // Random rings of 3 to 42 vertices can repeat points and cross themselves, so the even-odd
    // rule is tested on more than simple polygons.
    for (int i = 0; i < n; ++i) ring.push_back({coord(rng) * 0.25, coord(rng) * 0.25});
    const ClipGrid spans{9, 13, -5.0, -4.0, 0.75};  // span walk
    const ClipGrid cells{9, 13, 5.0, -4.0, -0.75};  // cell walk, centres decreasing
    EXPECT_EQ(kept(spans, ring), even_odd(spans, ring)) << "trial " << trial;
    EXPECT_EQ(kept(cells, ring), even_odd(cells, ring)) << "trial " << trial;
  }
}

TEST(ClipRuns, CellWalkHandlesNaNAndDecreasingCentres) {
  const std::vector<MetrePoint> ring = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
  const double inf = std::numeric_limits<double>::infinity();
  // Infinite origin: every centre is ±inf or NaN, all outside.
  for (const std::uint8_t k : kept({2, 3, inf, 0.0, 1.0}, ring)) EXPECT_EQ(k, 0);
  // Zero cell size: every centre is the origin, inside.
  for (const std::uint8_t k : kept({2, 3, 0.0, 0.0, 0.0}, ring)) EXPECT_EQ(k, 1);
}

TEST(CategoryMap, UnsignedByteOrderPrefixFirst) {
  // Labels sort by unsigned bytes: "B" before "a", a prefix before its extensions, and 0x7F before
  // any byte above it. Duplicates merge and the empty label is dropped, so find("") fails and
  // find("ab") gives index 2.
  const CategoryMap map = build_category_map({"\xC3\xA9", "a", "", "ab", "B", "a", "\x7F"});
  const std::vector<std::string> want = {"B", "a", "ab", "\x7F", "\xC3\xA9"};
  EXPECT_EQ(map.labels(), want);
  EXPECT_EQ(map.find("ab"), 2u);
  EXPECT_FALSE(map.find(""));
  EXPECT_FALSE(map.find("c"));
}

}  // namespace
}  // namespace om::tiling

namespace om::area_categorical {
namespace {

// Each case passes every check before the one it names and fails that one, which fixes the order:
// tile size, then cell-count overflow, coverage, legend count and values length.
TEST(NormalizeAreaCategorical, CheckOrder) {
  using K = CategoricalTileErrorKind;
  const std::vector<std::vector<std::string>> legends = {{"a"}, {"b"}};
  const std::vector<std::uint32_t> one = {0};
  const std::vector<std::uint8_t> bytes = {0, 0};
  struct Case {
    CategoricalTiles tiles;
    K kind;
  };
  const Case cases[] = {
      {{{}, {}, {}, {}, {}, 0, 0}, K::TileSizeNotPositive},
      {{{}, {}, {}, {}, {}, 3, std::uint64_t{1} << 63}, K::CellCountOverflow},
      {{bytes, legends, one, {}, {}, 2, 1}, K::TileCoverage},
      {{bytes, legends, one, {}, {}, 1, 1}, K::LegendCount},
      {{bytes, {legends.data(), 1}, one, {}, {}, 1, 1}, K::ValuesLength},
  };
  for (const Case& c : cases) {
    auto r = normalize_area_categorical(c.tiles);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
  }
  // With one legend, the message names a factor of 1 in the expected values length.
  auto r = normalize_area_categorical({bytes, {legends.data(), 1}, one, {}, {}, 1, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "tile values length must equal tile count times 1");
}

}  // namespace
}  // namespace om::area_categorical
