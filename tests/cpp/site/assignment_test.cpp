#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "site/assignment_builder.h"
#include "site/site_assignment.h"

namespace om::site {
namespace {

using testing::SiteBuilder;
using List = std::vector<std::uint64_t>;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string refusal(const SiteBuilder& b) {
  auto r = b.try_assign();
  return r.ok() ? "accepted" : r.error().message();
}

// A site-frame x whose flat building has its centre exactly at `target` in `tile`'s frame (the
// centre of a point-like box is scale x + dx with no further rounding).
double x_with_centre(const SiteTile& tile, double target) {
  double x = (target - tile.dx) / tile.scale;
  for (int step = 0; step < 256 && x * tile.scale + tile.dx != target; ++step) {
    x = std::nextafter(x, x * tile.scale + tile.dx < target ? kInf : -kInf);
  }
  EXPECT_EQ(x * tile.scale + tile.dx, target);
  return x;
}
double y_with_centre(const SiteTile& tile, double target) {
  double y = target - tile.dy;
  for (int step = 0; step < 256 && y + tile.dy != target; ++step) {
    y = std::nextafter(y, y + tile.dy < target ? kInf : -kInf);
  }
  EXPECT_EQ(y + tile.dy, target);
  return y;
}

TEST(SiteAffine, FollowsTheWrittenOrderBitForBit) {
  // The formulas spelled out one operation at a time, against the frame module's path.
  constexpr double k = 0.017453292519943295, R = 6371000.0, D = 57.29577951308232;
  auto written = [&](double lon0, double lat0, double row, double col, double I, double S) {
    const double c0 = std::cos(lat0 * k);
    const double ox = S * (col + 0.5) - I * 0.5, oy = S * (row + 0.5) - I * 0.5;
    const double lon = (lon0 * k + ox / (c0 * R)) * D, lat = (lat0 * k + oy / R) * D;
    const double ct = std::cos(lat * k);
    return frames::FrameAffine{ct / c0, ct * ((lon0 * k - lon * k) * R), R * (lat0 * k - lat * k)};
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-70, 70);
  for (int i = 0; i < 2000; ++i) {
    const double lon0 = lon(rng), lat0 = lat(rng);
    const std::uint64_t row = rng() % 60, col = rng() % 60;
    const double I = (i % 3 == 0) ? 512.0 : 384.0, S = (i % 2 == 0) ? I : I / 2;
    const auto got = site_to_tile_affine(lon0, lat0, row, col, I, S);
    ASSERT_TRUE(got.ok());
    const auto want = written(lon0, lat0, static_cast<double>(row), static_cast<double>(col), I, S);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.value().scale), std::bit_cast<std::uint64_t>(want.scale));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.value().dx), std::bit_cast<std::uint64_t>(want.dx));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.value().dy), std::bit_cast<std::uint64_t>(want.dy));
  }
}

TEST(SiteAssignment, OriginRefusals) {
  const std::string invalid = "frame origin must be a finite lon/lat pair with |lat| <= 90, got ";
  EXPECT_EQ(refusal(SiteBuilder().origin(10, 91).tile(0, 0)), invalid + "(10, 91)");
  EXPECT_EQ(refusal(SiteBuilder().origin(kNan, 50).tile(0, 0)), invalid + "(NaN, 50)");
  EXPECT_EQ(refusal(SiteBuilder().origin(kInf, 50).tile(0, 0)), invalid + "(inf, 50)");
  // Row 0 of a grid whose step equals its inference size sits exactly on the site latitude.
  EXPECT_EQ(refusal(SiteBuilder().origin(10, 90).tile(0, 0)),
            "frame origin latitude 90 is polar: the east-west scale vanishes there");
  // One row up the origin latitude passes 90: the tile origin is named, not the site's.
  const std::string above = refusal(SiteBuilder().origin(10, 90).tile(1, 0));
  EXPECT_TRUE(above.starts_with(invalid)) << above;
  EXPECT_EQ(above.find("(10, 90)"), std::string::npos) << above;
  EXPECT_EQ(refusal(SiteBuilder().sizes(kNan, 1024, 512).tile(0, 0)), invalid + "(NaN, NaN)");
  EXPECT_EQ(refusal(SiteBuilder().sizes(512, 1024, kNan).tile(0, 0)), invalid + "(NaN, NaN)");
  EXPECT_EQ(refusal(SiteBuilder().sizes(512, 1024, kInf).tile(0, 0)), invalid + "(inf, inf)");
  // The north neighbour's origin is judged with the tile that has it, before later tiles.
  const std::string north = refusal(SiteBuilder().origin(10, 89.999).tile(0, 0).tile(1, 0));
  EXPECT_EQ(north, site_to_tile_affine(10, 89.999, 1, 0, 512, 512).error().message());
  EXPECT_TRUE(north.starts_with(invalid)) << north;
}

TEST(SiteAssignment, EmptyTileListNeverExaminesTheOrigin) {
  SiteBuilder b;
  b.origin(kNan, 200).box("a", 0, 0, 10, 10).context("bad", {kNan, 0, 0}).context("far", {0, 0, 0});
  const SiteAssignment a = b.assign();
  EXPECT_EQ(a.tile_count(), 0u);
  EXPECT_EQ(a.undecidable, (List{0}));
  EXPECT_TRUE(a.members.empty() && a.context.empty() && a.unowned.empty());
}

TEST(SiteAssignment, RepeatedCellIsRefusedAsTheTileListRefusesIt) {
  SiteBuilder b;
  b.tile(0, 0, "a").tile(3, 1, "b").tile(0, 0, "c");
  EXPECT_EQ(refusal(b), "tile (row 0, col 0) is listed more than once");
  EXPECT_EQ(b.try_assign().error().kind(), SiteAssignmentErrorKind::RepeatedCell);
}

TEST(SiteAssignment, PackedInputRefusalsInOrder) {
  const std::uint8_t twelve[12] = {};
  EXPECT_EQ(decode_packed_coordinates("buildings", {}, twelve, std::vector<std::uint32_t>{0})
                .error()
                .message(),
            "buildings: the coordinate buffer must be whole little-endian f64 values, got 12 bytes");
  double values[2] = {1.5, -0.0};
  std::uint8_t bytes[16];
  std::memcpy(bytes, values, 16);
  const auto decoded = decode_packed_coordinates("context_geometry", {"a"}, bytes,
                                                 std::vector<std::uint32_t>{0, 2});
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value().offsets, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_TRUE(std::signbit(decoded.value().coordinates[1]));

  struct Case {
    std::vector<std::uint64_t> offsets;
    const char* text;
  };
  // Two ids over six values.
  const Case cases[] = {
      {{0, 6}, "g: offsets must have one more entry than ids (2 ids, 2 offsets)"},
      {{0, 3, 6, 6}, "g: offsets must have one more entry than ids (2 ids, 4 offsets)"},
      {{1, 3, 6}, "g: offsets must run from 0 to the buffer length 6"},
      {{0, 3, 5}, "g: offsets must run from 0 to the buffer length 6"},
      {{0, 7, 6}, "g: offsets must not decrease"},
      {{0, 0, 6}, nullptr},
  };
  for (const Case& c : cases) {
    PackedGroup g{{"a", "b"}, std::vector<double>(6, 0.0), c.offsets};
    const auto s = check_packed_offsets("g", g);
    EXPECT_EQ(s.ok() ? std::string() : s.error().message(), c.text ? c.text : "");
  }
  // Buildings are judged before the context, and both before any tile.
  SiteBuilder both;
  both.origin(10, 95).tile(0, 0).box("a", 0, 0, 1, 1).context("c", {0, 0, 0});
  both.input().buildings.offsets.back() = 11;
  both.input().context_geometry.offsets.back() = 4;
  EXPECT_EQ(refusal(both), "buildings: offsets must run from 0 to the buffer length 12");
  both.input().buildings.offsets.back() = 12;
  EXPECT_EQ(refusal(both), "context_geometry: offsets must run from 0 to the buffer length 3");
}

TEST(SiteAssignment, TileRecords) {
  SiteBuilder b;
  b.origin(10, 60).sizes(512, 1024, 256).tile(0, 0).tile(0, 1).tile(1, 0).tile(5, 5);
  const SiteAssignment a = b.assign();
  ASSERT_EQ(a.tiles.size(), 4u);
  const SiteTile& t = a.tiles[0];
  EXPECT_EQ(t.tile_id, "r0c0");
  // The context box: the inference square at ((col + 0.5) step - I / 2) widened by 256.
  EXPECT_EQ(t.x_lo, -128.0 - 256.0);
  EXPECT_EQ(t.x_hi, 384.0 + 256.0);
  EXPECT_EQ(a.tiles[3].y_lo, 5.5 * 256 - 256 - 256);
  // East neighbour: inference × scale; north neighbour: the difference of the two dy.
  EXPECT_EQ(t.core_x_m, 512.0 * t.scale);
  EXPECT_EQ(t.core_y_m, t.dy - a.tiles[2].dy);
  EXPECT_NEAR(t.core_y_m, 256.0, 1e-6);
  EXPECT_EQ(a.tiles[1].core_x_m, 512.0);
  EXPECT_EQ(a.tiles[1].core_y_m, 512.0);
  EXPECT_EQ(a.tiles[3].core_x_m, 512.0);
  // South of the site origin the east-west scale exceeds 1 in the north.
  EXPECT_GT(t.scale, 1.0);
}

TEST(SiteAssignment, UnusableNanAndInfiniteEntities) {
  SiteBuilder b;
  b.tile(0, 0)
      .building("empty", {})
      .building("two", {1, 2})
      .building("nan_x", {kNan, 5, 0, 10, 5, 0})
      .box("ok", 10, 10, 20, 20)
      .building("nan_y", {5, kNan, 0})
      .context("c_empty", {})
      .context("c_inf", {5, 5, 0, kInf, 5, 0})
      .context("c_nan", {5, kNan, 0})
      .context("ok", {5, 5, 0})          // named like a member building: nowhere
      .context("c_ok", {5, 5, 0, 6, 6, 0})
      .context("c_far", {9000, 9000, 0, 9001, 9001, 0})  // meets no tile: dropped
      .context("c_4", {1, 2, 3, 4});
  const SiteAssignment a = b.assign();
  EXPECT_EQ(a.members[0], (List{3}));
  EXPECT_EQ(a.core[0], (List{3}));
  EXPECT_EQ(a.undecidable, (List{0, 1, 2, 6}));
  EXPECT_EQ(a.context[0], (List{0, 1, 2, 4, 6}));
  EXPECT_TRUE(a.unowned.empty());

  // A context entity named like a building that joined no tile is judged as usual.
  SiteBuilder far;
  far.tile(0, 0).box("x", 9000, 9000, 9001, 9001).context("x", {5, 5, 0, 6, 6, 0});
  EXPECT_EQ(far.assign().context[0], (List{0}));
}

TEST(SiteAssignment, NanContextSizeLeavesOnlyUndecidableContext) {
  SiteBuilder b;
  b.sizes(512, kNan, 512).grid(1, 2).box("a", 10, 10, 20, 20).context("c", {5, 5, 0, 6, 6, 0});
  b.context("u", {kNan, 0, 0});
  const SiteAssignment a = b.assign();
  EXPECT_EQ(a.members, (std::vector<List>{{}, {}}));
  EXPECT_EQ(a.context, (std::vector<List>{{1}, {1}}));
}

TEST(SiteAssignment, TouchingBoxesDoNotMeet) {
  // Tile (0, 0)'s context box is (-256, 768) on both axes.
  SiteBuilder b;
  b.tile(0, 0)
      .box("east_touch", 768, 0, 800, 10)
      .box("east_in", 767.5, 0, 800, 10)
      .box("north_touch", 0, 768, 10, 800)
      .box("west_touch", -300, 0, -256, 10)
      .box("south_in", 0, -300, 10, -255.5)
      .context("c_touch", {-300, 0, 0, -256, 10, 0});
  const SiteAssignment a = b.assign();
  EXPECT_EQ(a.members[0], (List{1, 4}));
  EXPECT_TRUE(a.context[0].empty());
  EXPECT_EQ(a.solids_bbox[0], (PlanBounds{0, -300, 800, 10}));
}

TEST(SiteAssignment, CentreOnTheCoreEdges) {
  // North of the origin the scale is below 1, so an east neighbour pulls the core's east edge
  // inside the nominal box; the north edge stays at 512 (no north neighbour).
  SiteBuilder probe;
  probe.origin(10, 60).tile(1, 0).tile(1, 1);
  const SiteTile t = probe.assign().tiles[0];
  ASSERT_LT(t.core_x_m, 512.0);
  const double mid_y = y_with_centre(t, 100.0);
  SiteBuilder b = probe;
  b.building("x0", {x_with_centre(t, 0.0), mid_y, 0})
      .building("y0", {x_with_centre(t, 100.0), y_with_centre(t, 0.0), 0})
      .building("at_core_x", {x_with_centre(t, t.core_x_m), mid_y, 0})
      .building("handed", {x_with_centre(t, (t.core_x_m + 512.0) / 2), mid_y, 0})
      .building("below_core_x", {x_with_centre(t, std::nextafter(t.core_x_m, 0.0)), mid_y, 0})
      .building("at_core_y", {x_with_centre(t, 100.0), y_with_centre(t, 512.0), 0})
      .building("neg_x", {x_with_centre(t, -0.001), mid_y, 0});
  const SiteAssignment a = b.assign();
  EXPECT_EQ(a.members[0], (List{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(a.core[0], (List{0, 1, 4}));
  EXPECT_EQ(a.shrink_band[0], (List{2, 3}));
  // The east neighbour takes what the shrink band gave up (a centre exactly on the edge is a
  // matter of rounding there, so only the one inside the band is asked about).
  EXPECT_TRUE(std::binary_search(a.core[1].begin(), a.core[1].end(), 3u));
}

TEST(SiteAssignment, ScaleAboveOneWidensTheCorePastTheNominalBox) {
  SiteBuilder probe;
  probe.origin(10, 60).sizes(512, 1024, 256).tile(0, 0).tile(0, 1);
  const SiteTile t = probe.assign().tiles[0];
  ASSERT_GT(t.core_x_m, 512.0);
  SiteBuilder b = probe;
  b.building("wide", {x_with_centre(t, (512.0 + t.core_x_m) / 2), y_with_centre(t, 100.0), 0});
  const SiteAssignment a = b.assign();
  EXPECT_EQ(a.core[0], (List{0}));
  EXPECT_EQ(a.demoted[1], (List{0}));  // the wind cores overlap by 256 m
}

TEST(SiteAssignment, OverlappingCoresOwnedByTheEarlierTile) {
  for (const bool reversed : {false, true}) {
    SiteBuilder b;
    b.sizes(512, 1024, 256);
    if (reversed) b.tile(0, 1).tile(0, 0); else b.tile(0, 0).tile(0, 1);
    b.box("a", 295, 195, 305, 205);
    const SiteAssignment a = b.assign();
    EXPECT_EQ(a.core[0], (List{0}));
    EXPECT_EQ(a.demoted[1], (List{0}));
    EXPECT_TRUE(a.core[1].empty() && a.demoted[0].empty());
  }
}

TEST(SiteAssignment, SingleTileMakesItsWholeNominalBoxCore) {
  SiteBuilder b;
  b.origin(10, 60).tile(4, 4);
  const SiteTile t = b.assign().tiles[0];
  EXPECT_EQ(t.core_x_m, 512.0);
  EXPECT_EQ(t.core_y_m, 512.0);
  b.building("a", {(511.99 - t.dx) / t.scale, 511.99 - t.dy, 0})
      .building("b", {x_with_centre(t, 512.0), y_with_centre(t, 5), 0});
  const SiteAssignment a = b.assign();
  EXPECT_EQ(a.core[0], (List{0}));
  EXPECT_TRUE(a.shrink_band[0].empty());
  EXPECT_EQ(a.members[0], (List{0, 1}));
}

TEST(SiteAssignment, ShrinkBandBuildingNoCoreTakesIsUnowned) {
  // South of the equator the northern row is nearer it: its scale is larger, so a centre just
  // west of 512 in the southern tile lies just east of 512 in the northern one, outside both
  // cores.
  SiteBuilder probe;
  probe.origin(10, -60).sizes(512, 1024, 256).tile(0, 0).tile(1, 0);
  const SiteAssignment p = probe.assign();
  const SiteTile &south = p.tiles[0], &north = p.tiles[1];
  ASSERT_NEAR(south.core_y_m, 256.0, 1e-6);
  const double x_a = (512.0 - south.dx) / south.scale, x_b = (512.0 - north.dx) / north.scale;
  ASSERT_LT(x_b + 1e-3, x_a);
  const double x = (x_a + x_b) / 2, y = y_with_centre(south, 300.0);
  SiteBuilder b = probe;
  b.building("kept", {x_b - 1, y, 0}).building("lost", {x, y, 0}).building("lost", {x, y, 0});
  const SiteAssignment a = b.assign();
  EXPECT_EQ(a.shrink_band[0], (List{0, 1, 2}));
  EXPECT_EQ(a.core[1], (List{0}));
  EXPECT_EQ(a.unowned, (std::vector<std::string>{"lost", "lost"}));  // per building, ids as given
}

// The invariants of any assignment, over random grids north and south of the equator.
TEST(SiteAssignment, InvariantsOnRandomGrids) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> pos(-600, 3000), ext(0, 80);
  for (int trial = 0; trial < 60; ++trial) {
    SiteBuilder b;
    const double lat = (trial % 2 ? -1 : 1) * (5.0 + trial);
    b.origin(7, lat).sizes(512, 1024, trial % 3 ? 512 : 256);
    std::set<std::pair<std::uint64_t, std::uint64_t>> cells;
    for (int k = 0; k < 12; ++k) cells.insert({rng() % 5, rng() % 5});
    for (const auto& [r, c] : cells) b.tile(r, c);
    for (int i = 0; i < 300; ++i) {
      const double x = pos(rng), y = pos(rng);
      b.box(std::string("b").append(std::to_string(i)), x, y, x + ext(rng), y + ext(rng));
    }
    const SiteAssignment a = b.assign();
    std::vector<int> owners(300, 0);
    std::set<std::uint64_t> shrunk;
    for (std::size_t t = 0; t < a.tile_count(); ++t) {
      EXPECT_TRUE(std::is_sorted(a.members[t].begin(), a.members[t].end()));
      const std::set<std::uint64_t> members(a.members[t].begin(), a.members[t].end());
      std::set<std::uint64_t> seen;
      for (const auto* list : {&a.core[t], &a.shrink_band[t], &a.demoted[t]}) {
        EXPECT_TRUE(std::is_sorted(list->begin(), list->end()));
        for (const std::uint64_t i : *list) {
          EXPECT_TRUE(members.contains(i));
          EXPECT_TRUE(seen.insert(i).second) << "lists of one tile overlap";
        }
      }
      for (const std::uint64_t i : a.core[t]) ++owners[i];
      shrunk.insert(a.shrink_band[t].begin(), a.shrink_band[t].end());
    }
    std::vector<std::string> unowned;
    for (const std::uint64_t i : shrunk) {
      EXPECT_LE(owners[i], 1);
      if (!owners[i]) unowned.push_back(std::string("b").append(std::to_string(i)));
    }
    EXPECT_EQ(a.unowned, unowned);
  }
}

TEST(TileAssignment, ReadsIdsAndRefusesOutOfRange) {
  SiteBuilder b;
  b.grid(1, 2).box("a", 10, 10, 20, 20).box("b", 600, 10, 620, 20).context("c", {5, 5, 0, 6, 6, 0});
  const SiteAssignment a = b.assign();
  const auto t = tile_assignment(a, 0);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value().tile_id, "r0c0");
  EXPECT_EQ(std::vector<std::string_view>(t.value().members.begin(), t.value().members.end()),
            (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(t.value().core.size(), 1u);
  EXPECT_EQ(t.value().core[0], "a");
  EXPECT_EQ(t.value().context[0], "c");
  EXPECT_EQ(tile_assignment(a, 1).value().core[0], "b");
  EXPECT_EQ(tile_assignment(a, 2).error().message(), "tile index 2 is outside the 2 tiles");
}

}  // namespace
}  // namespace om::site
