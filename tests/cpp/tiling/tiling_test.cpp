/*
 * Tests the tiling presets, the config reader, and the scalar helpers that place tiles, building
 * boxes and polygon origins in metres. Config tests round-trip both presets through JSON and check
 * that the first bad key, in key order, names the refusal. Scalar tests trace fixed numbers
 * through tile offsets, context boxes and box overlap, and check how NaN and signed zeros fold
 * into bounds. The site-to-tile affine is checked bit for bit against unprojecting and then
 * building the frame affine, and the building box is checked bitwise the same sequential and
 * parallel.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frames/frame_scalars.h"
#include "json/json_reader.h"
#include "tiling/tile_scalars.h"
#include "tiling/tiling_config.h"

namespace om::tiling {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Packs the doubles as raw bytes, 8 each, the form the *_f64 helpers read; memcpy is skipped when
// the vector is empty.
std::vector<std::uint8_t> f64_bytes(const std::vector<double>& v) {
  std::vector<std::uint8_t> out(v.size() * 8);
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

TEST(TilingPreset, WindNamesAndEverythingElse) {
  EXPECT_EQ(tiling_preset(std::nullopt).family, TilingFamily::Wind);
  // Empty and absent names map to Wind. The match is case-sensitive, so "Wind-Speed" falls to
  // Solar like every other name.
  EXPECT_EQ(tiling_preset("").family, TilingFamily::Wind);
  EXPECT_EQ(tiling_preset("wind-speed").family, TilingFamily::Wind);
  EXPECT_EQ(tiling_preset("pedestrian-wind-comfort").family, TilingFamily::Wind);
  EXPECT_EQ(tiling_preset("Wind-Speed").family, TilingFamily::Solar);
  EXPECT_EQ(tiling_preset("sky-view-factors").family, TilingFamily::Solar);
  // Preset JSON keeps a fixed key order and writes metre values with ".0".
  EXPECT_EQ(tiling_config_json(kWindTiling),
            R"({"inference_size_m":512.0,"inference_size_cells":512,"context_size_m":512.0,)"
            R"("step_m":256.0,"step_cells":256,"cell_size_m":1.0})");
}

TEST(ReadTilingConfig, RoundTripsThePresetsAndRefusesInKeyOrder) {
  for (const TilingConfig& c : {kWindTiling, kSolarTiling}) {
    const std::string text = tiling_config_json(c);
    auto doc = json::parse(text);
    // Reading back and writing again must give the same text.
    const auto back = read_tiling_config(doc.value().root());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(tiling_config_json(back.value()), text);
  }
  struct Case {
    const char* json;
    const char* text;
  };
  // Keys are checked in order and the first failure is reported. A non-object reports the first
  // key, a float or a negative number where cells are expected counts as missing, and
  // inference_size_cells = 0 is caught before the step.
  const Case cases[] = {
      {"[]", "config missing 'inference_size_m'"},
      {R"({"inference_size_m":512,"inference_size_cells":512.0})",
       "config missing 'inference_size_cells'"},
      {R"({"inference_size_m":512,"inference_size_cells":-1})",
       "config missing 'inference_size_cells'"},
      {R"({"inference_size_m":512,"inference_size_cells":512,"context_size_m":"x"})",
       "config missing 'context_size_m'"},
      {R"({"inference_size_m":1,"inference_size_cells":0,"context_size_m":1,"step_m":1,)"
       R"("step_cells":0,"cell_size_m":1})",
       "inference_size_cells must be > 0"},
      {R"({"inference_size_m":1,"inference_size_cells":4,"context_size_m":1,"step_m":1,)"
       R"("step_cells":5,"cell_size_m":1})",
       "step_cells must satisfy 0 < step_cells <= inference_size_cells, got step_cells=5 > "
       "inference_size_cells=4"},
      {R"({"inference_size_m":1,"inference_size_cells":4,"context_size_m":1,"step_m":1,)"
       R"("step_cells":0,"cell_size_m":1})",
       "step_cells must satisfy 0 < step_cells <= inference_size_cells, got step_cells=0 > "
       "inference_size_cells=4"},
      {R"({"inference_size_m":1,"inference_size_cells":4,"context_size_m":1,"step_m":1,)"
       R"("step_cells":4})",
       "config missing 'cell_size_m'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto doc = json::parse(c.json);
    ASSERT_TRUE(doc.ok());
    const auto r = read_tiling_config(doc.value().root());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.text);
  }
  auto negative = json::parse(
      R"({"inference_size_m":-3.5,"inference_size_cells":4,"context_size_m":0,"step_m":1e2,)"
      R"("step_cells":4,"cell_size_m":-0})");
  // Metre fields are taken as given, negative or zero alike, and 1e2 reads as 100.
  const TilingConfig odd = read_tiling_config(negative.value().root()).value();
  EXPECT_EQ(odd.inference_size_m, -3.5);
  EXPECT_EQ(odd.step_m, 100.0);
}

TEST(TileScalars, OffsetsAndContextBoxes) {
  // Arguments are row, column, step and inference size, and the offset is index * step + step / 2
  // - inference / 2. So (0, 0, 256, 512) gives -128, and (2, 1, 512, 512) gives x = 512 from the
  // column and y = 1024 from the row.
  const frames::Metres wind = tile_sw_offset(0, 0, 256, 512);
  EXPECT_EQ(wind.x, -128.0);
  EXPECT_EQ(wind.y, -128.0);
  const frames::Metres solar = tile_sw_offset(2, 1, 512, 512);
  EXPECT_EQ(solar.x, 512.0);
  EXPECT_EQ(solar.y, 1024.0);
  // The box is centred on the tile centre, index * step + step / 2, with half the context size on
  // each side. For (2, 1, 512, 512, 768), x is 768 ± 384 and y is 1280 ± 384.
  EXPECT_EQ(scalar_context_bound(0, 0, 512, 512, 768), (Box{-128, -128, 640, 640}));
  EXPECT_EQ(scalar_context_bound(0, 0, 256, 512, 512), (Box{-128, -128, 384, 384}));
  EXPECT_EQ(scalar_context_bound(2, 1, 512, 512, 768), (Box{384, 896, 1152, 1664}));
}

TEST(TileScalars, BuildingBoxRulesAndRefusals) {
  // Points are x, y, z triples of 24 bytes. The box is min x, min y, max x, max y, and z is
  // ignored.
  EXPECT_EQ(scalar_building_bbox_f64(f64_bytes({1, 2, 3})).value(), (Box{1, 2, 1, 2}));
  EXPECT_EQ(scalar_building_bbox_f64({}).error().message(), "empty coordinate array");
  EXPECT_EQ(scalar_building_bbox_f64(std::vector<std::uint8_t>(25)).error().message(),
            "coordinate byte length is not a multiple of 24");
  // A NaN x makes both x bounds NaN, while y still folds to -1 and 5.
  const Box nan_x = scalar_building_bbox_f64(f64_bytes({1, 5, 0, kNaN, 2, 0, 3, -1, 0})).value();
  EXPECT_TRUE(std::isnan(nan_x[0]) && std::isnan(nan_x[2]));
  EXPECT_EQ(nan_x[1], -1.0);
  EXPECT_EQ(nan_x[3], 5.0);
  // Ties take the later value: -0.0 after +0.0 is the minimum and the maximum.
  const Box zeros = scalar_building_bbox_f64(f64_bytes({0.0, -0.0, 0, -0.0, 0.0, 0})).value();
  EXPECT_TRUE(std::signbit(zeros[0]) && std::signbit(zeros[2]));
  EXPECT_FALSE(std::signbit(zeros[1]) || std::signbit(zeros[3]));
}

TEST(TileScalars, BoxesMeetOnlyWithPositiveOverlap) {
  // Sharing an edge or a corner is not meeting. Any NaN bound makes its comparisons false, so the
  // boxes do not meet.
  EXPECT_FALSE(scalar_bbox_meets_context({0, 0, 1, 1}, {1, 0, 2, 1}));
  EXPECT_FALSE(scalar_bbox_meets_context({0, 0, 1, 1}, {1, 1, 2, 2}));
  EXPECT_TRUE(scalar_bbox_meets_context({0, 0, 1, 1}, {0.5, 0.5, 2, 2}));
  EXPECT_FALSE(scalar_bbox_meets_context({0, 0, kNaN, 1}, {0.5, 0.5, 2, 2}));
  EXPECT_FALSE(scalar_bbox_meets_context({0, 0, 1, 1}, {kNaN, 0.5, 2, 2}));
}

TEST(TileScalars, PolygonOrigin) {
  // The ring is lon, lat pairs of 16 bytes, and the origin is the least longitude and least
  // latitude over all pairs, here 9 and 50. 24 bytes is not a whole number of pairs.
  const frames::LonLat o = scalar_polygon_origin_f64(f64_bytes({10, 50, 9, 51})).value();
  EXPECT_EQ(o.lon, 9.0);
  EXPECT_EQ(o.lat, 50.0);
  EXPECT_EQ(scalar_polygon_origin_f64({}).error().message(), "polygon has an empty outer ring");
  EXPECT_EQ(scalar_polygon_origin_f64(std::vector<std::uint8_t>(24)).error().message(),
            "polygon outer ring must contain lon/lat pairs");
  const frames::LonLat first_nan =
      scalar_polygon_origin_f64(f64_bytes({kNaN, 5, -1, kNaN, 2, 3})).value();
  EXPECT_TRUE(std::isnan(first_nan.lon));
  EXPECT_EQ(first_nan.lat, 3.0);
}

TEST(TileScalars, SiteToTileIsUnprojectThenFrameAffine) {
  // Tile (0, 0) with step and inference both 512 has a zero offset, so the affine is the identity,
  // with dx and dy positive zero to the bit.
  const frames::FrameAffine first = scalar_site_to_tile_affine(0, 0, 512, 512, 13.4, 52.5).value();
  EXPECT_EQ(first.scale, 1.0);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(first.dx), 0u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(first.dy), 0u);
  for (std::uint64_t row : {0u, 1u, 7u}) {
    for (double lat : {-60.0, 0.0, 48.2, 89.9}) {
      const auto sw = tile_sw_offset(row, row + 2, 256, 512);
      const auto tile = frames::scalar_unproject(-3.7, lat, sw.x, sw.y).value();
      const auto want = frames::scalar_frame_affine(-3.7, lat, tile.lon, tile.lat).value();
      // Must match, bit for bit, unprojecting the tile's south-west offset from the site and then
      // building the frame affine from site to tile.
      const auto got = scalar_site_to_tile_affine(row, row + 2, 256, 512, -3.7, lat).value();
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.scale), std::bit_cast<std::uint64_t>(want.scale));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.dx), std::bit_cast<std::uint64_t>(want.dx));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.dy), std::bit_cast<std::uint64_t>(want.dy));
    }
  }
  // An infinite latitude is refused with the math domain error message, while latitude 90 is
  // accepted.
  EXPECT_EQ(scalar_site_to_tile_affine(0, 0, 1, 1, 0, -std::numeric_limits<double>::infinity())
                .error()
                .message(),
            "math domain error");
  EXPECT_TRUE(scalar_site_to_tile_affine(0, 0, 512, 512, 0, 90).ok());
}

}  // namespace
}  // namespace om::tiling

namespace om::tiling {
namespace {

TEST(TileScalars, BuildingBoxIsTheSameOnOneThreadAndMany) {
  // Several blocks of points; the minimum and maximum are zeros of both signs in different
  // blocks, so only the fold order decides which sign is returned.
  std::vector<double> v;
  // Each point is (a, -a, 0) with a from 1 to 977, so before the zeros below the least x would be
  // 1 and the greatest y -1.
  const std::size_t n = 300000;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = static_cast<double>(i % 977) + 1;
    v.insert(v.end(), {a, -a, 0});
  }
  // +0.0 then -0.0 go in as x at points 1000 and 200000, and -0.0 then +0.0 as y at points 5000
  // and 250000.
  v[3 * 1000] = 0.0;
  v[3 * 200000] = -0.0;
  v[3 * 5000 + 1] = -0.0;
  v[3 * 250000 + 1] = 0.0;
  const auto bytes = f64_bytes(v);
  const Box one = scalar_building_bbox_f64(bytes, ExecutionPolicy::Sequential).value();
  const Box many = scalar_building_bbox_f64(bytes, ExecutionPolicy::Parallel).value();
  for (int i = 0; i < 4; ++i) {
    // Compared as bits, so a zero of the wrong sign fails.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one[i]), std::bit_cast<std::uint64_t>(many[i]));
  }
  EXPECT_TRUE(std::signbit(one[0]));   // -0.0 came later than 0.0
  EXPECT_FALSE(std::signbit(one[3]));  // 0.0 came later than -0.0
  // Both come from a = 977, which the zeros leave untouched.
  EXPECT_EQ(one[2], 977.0);
  EXPECT_EQ(one[1], -977.0);
}

}  // namespace
}  // namespace om::tiling
