/*
 * Checks the area-grid code on small hand-built tiles. It covers reading any tile cell as a
 * double, and turning categorical labels into an f32 tile when every label in use is a number. It
 * also covers placing crops onto a canvas that is widened to f64 when divisors differ, and
 * narrowing doubles to i16 and floats to halves. Last, it merges a 3 × 3 run directionally against
 * the tiling module's float merges as oracles. Merge results are checked by variant index: 0
 * F16Values, 1 F32Values, 2 I16Values, 3 F64Values.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "area_grid/area_grid_blend.h"
#include "area_grid/area_grid_canvas.h"
#include "area_grid/area_grid_tile.h"
#include "core/half_float.h"
#include "tiling/merge_smart.h"
#include "tiling/merge_stream.h"

namespace om {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// Reads bit i of a validity bitmap, least significant bit first in each byte: i = 13 is bit 5 of
// byte 1.
bool bit_of(const std::vector<std::uint8_t>& bits, std::size_t i) {
  return ((bits[i / 8] >> (i % 8)) & 1u) != 0;
}

TEST(AreaTileValue, ReadsEveryKind) {
  // Values 15, -25, 7 with divisor 10 and validity 0b101: cell 1 is invalid and reads NaN, and the
  // others read 15 / 10 = 1.5 and 7 / 10 = 0.7.
  I16Values i16{{15, -25, 7}, {0b101}, 10};
  const AreaTile cases[] = {F16Values{{0x3C00, 0x7E00, 0xFC00}}, F32Values{{0.1f, kNaNf, -0.0f}},
                            i16, F64Values{{2.5, kNaN, 1e300}}};
  // Row k holds what cases[k] should read; the f32 row expects 0.1f widened exactly, not the
  // double 0.1.
  const double expected[4][3] = {{1.0, kNaN, -INFINITY},
                                 {static_cast<double>(0.1f), kNaN, -0.0},
                                 {1.5, kNaN, 0.7},
                                 {2.5, kNaN, 1e300}};
  for (int k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i < 3; ++i) {
      const double v = area_tile_value_at(cases[k], i);
      if (std::isnan(expected[k][i])) {
        EXPECT_TRUE(std::isnan(v)) << k << " " << i;
      } else {
        // Bit patterns are compared so that -0.0 is told apart from 0.0 and any rounding in the
        // widening shows.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(expected[k][i]))
            << k << " " << i;
      }
    }
  }
  EXPECT_TRUE(std::isnan(area_tile_value_at(AreaTile{EmptyTile{}}, 0)));
}

TEST(CategoricalTile, NumericLabelsMakeAnF32Tile) {
  using Cells = std::vector<std::optional<std::uint32_t>>;
  struct Case {
    std::vector<std::string> labels;
    Cells cells;
    std::size_t kind;  // AreaTile index: 1 f32, 4 categorical, 5 empty
    std::vector<float> values;
  };
  // Only labels that cells use count: the first case ignores "a". Surrounding Unicode white space
  // is trimmed, and "-inf" and exponents parse but "NaN" and hex do not. A cell naming label 5
  // past the end gives an empty tile, and a missing cell becomes NaN.
  const Case cases[] = {
      {{"a", "1"}, {1, 1}, 1, {1.0f, 1.0f}},
      {{"", "x"}, {0, 1}, 4, {}},
      {{"  ", "7"}, {0, std::nullopt}, 1, {0.0f, kNaNf}},
      {{"NaN"}, {0}, 4, {}},
      {{"-inf", " 12 ", "1e3"}, {0, 1, 2}, 1, {-INFINITY, 12.0f, 1000.0f}},
      {{"0x10"}, {0}, 4, {}},
      {{"", "a"}, {0, 5, std::nullopt}, 5, {}},
      {{"\xC2\xA0" "3\xE3\x80\x80"}, {0}, 1, {3.0f}},
      // The information separators are not Unicode white space: the label is not a number.
      {{"\x1F" "4\x1C"}, {0}, 4, {}},
  };
  for (const Case& c : cases) {
    const AreaTile t = categorical_tile_from_frame(c.cells, c.labels);
    ASSERT_EQ(t.index(), c.kind) << c.labels[0];
    if (c.kind == 1) {
      const auto& v = std::get<F32Values>(t).values;
      ASSERT_EQ(v.size(), c.values.size());
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::isnan(c.values[i])) {
          // A missing cell must hold the one NaN bit pattern 0x7FC00000, not just any NaN.
          EXPECT_EQ(std::bit_cast<std::uint32_t>(v[i]), 0x7FC00000u);
        } else {
          EXPECT_EQ(v[i], c.values[i]);
        }
      }
    }
  }
  // The empty label makes cell 0 missing, yet the label table keeps both entries.
  const AreaTile t = categorical_tile_from_frame({0, 1}, {"", "x"});
  const auto& cat = std::get<CategoricalTile>(t);
  EXPECT_FALSE(cat.cells[0].has_value());
  EXPECT_EQ(cat.cells[1], 1u);
  EXPECT_EQ(cat.labels.size(), 2u);
}

TEST(AreaCanvas, PlaceWidenAndBlank) {
  // N = 4, S = 2, margin 1: the crop is tile rows/cols 1..2.
  const CropPlacement at00{4, 1, 2, 0, 0, 4};
  // Fields as used below: N, margin, S, canvas row and column of the crop's first cell, canvas
  // width; at11 puts the crop at canvas row 2, column 2.
  const CropPlacement at11{4, 1, 2, 2, 2, 4};
  // Each tile cell holds its own row-major index, so tile cell (1, 1) = 5 lands at canvas cell 0
  // and tile (2, 2) = 10 at canvas cell 5.
  std::vector<std::int16_t> vals(16);
  for (int i = 0; i < 16; ++i) vals[i] = static_cast<std::int16_t>(i);
  I16Values first{vals, {0xFF, 0xFF}, 10};
  // A 4 × 4 I16 canvas with divisor 10, all cells missing; the first argument picks the kind.
  SurfaceValues canvas = missing_canvas(2, 10, 16);
  ASSERT_TRUE(tile_fits_canvas(canvas, first));
  place_crop(canvas, first, at00);
  {
    const auto& c = std::get<I16Values>(canvas);
    EXPECT_EQ(c.values[0], 5);
    EXPECT_EQ(c.values[5], 10);
    EXPECT_TRUE(bit_of(c.valid, 5));
    // Canvas cell 2 lies outside the 2 × 2 crop at the origin, so its bit stays clear.
    EXPECT_FALSE(bit_of(c.valid, 2));
  }
  // A second crop at the same place replaces the first whole, clear bits included.
  I16Values second{vals, {0x00, 0x00}, 10};
  place_crop(canvas, second, at00);
  EXPECT_FALSE(bit_of(std::get<I16Values>(canvas).valid, 0));

  place_crop(canvas, first, at00);
  I16Values other{vals, {0xFF, 0xFF}, 100};
  // Divisor 100 differs from the canvas's 10, so the tile fits only after widening to f64, which
  // turns the stored 5 at cell 0 into 0.5.
  ASSERT_FALSE(tile_fits_canvas(canvas, other));
  widen_canvas_to_f64(canvas);
  ASSERT_TRUE(tile_fits_canvas(canvas, other));
  place_crop(canvas, other, at11);
  const auto& f = std::get<F64Values>(canvas).values;
  EXPECT_EQ(f[0], 0.5);             // 5 / 10
  EXPECT_EQ(f[2 * 4 + 2], 0.05);    // 5 / 100
  EXPECT_TRUE(std::isnan(f[2]));
  // The span is columns [0, 1) of row 0: only cell 0 is blanked, and cell 1 keeps 6 / 10.
  blank_canvas_span(4, canvas, 0, 0, 1);
  EXPECT_TRUE(std::isnan(std::get<F64Values>(canvas).values[0]));
  EXPECT_EQ(std::get<F64Values>(canvas).values[1], 0.6);

  SurfaceValues halves = missing_canvas(0, 1, 4);
  EXPECT_EQ(std::get<F16Values>(halves).values[3], 0x7E00);
  // Placing does not convert kinds: an f32 tile on a half canvas throws.
  EXPECT_THROW(place_crop(halves, AreaTile{F32Values{std::vector<float>(16, 1.0f)}}, at00),
               std::logic_error);
  // A kind number past the known ones, such as 7, gives an F32 canvas.
  EXPECT_EQ(missing_canvas(7, 1, 2).index(), 1u);
}

// Crop rows and blanked spans start and end at every bit offset: the bitmap is compared with
// one written cell by cell.
TEST(AreaCanvas, I16BitsAtEveryOffset) {
  std::mt19937 rng(7);
  const std::uint64_t n = 13;
  // Crop sides below, at and above one byte, so crop rows start and end at every bit offset.
  for (const std::uint64_t s : {1u, 3u, 7u, 8u, 9u, 13u}) {
    const std::uint64_t width = 3 * s;
    const std::size_t cells = static_cast<std::size_t>(width * width);
    SurfaceValues canvas = missing_canvas(2, 1, cells);
    auto& valid = std::get<I16Values>(canvas).valid;
    for (std::size_t i = 0; i < cells; ++i) {
      if (rng() % 2) valid[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    // Reference bitmap, one bool per cell, updated beside every placement and blank.
    std::vector<bool> want(cells);
    for (std::size_t i = 0; i < cells; ++i) want[i] = bit_of(valid, i);
    for (std::uint64_t t = 0; t < 9; ++t) {
      I16Values tile{std::vector<std::int16_t>(n * n, 1), std::vector<std::uint8_t>((n * n + 7) / 8), 1};
      for (auto& b : tile.valid) b = static_cast<std::uint8_t>(rng());
      // The margin centres the crop in the tile, and t walks the 3 × 3 slots: s = 3, t = 5 gives
      // margin 5, row 3, column 6.
      const CropPlacement at{n, (n - s) / 2, s, t / 3 * s, t % 3 * s, width};
      place_crop(canvas, tile, at);
      for (std::uint64_t i = 0; i < s; ++i) {
        for (std::uint64_t j = 0; j < s; ++j) {
          want[(at.row0 + i) * width + at.col0 + j] =
              bit_of(tile.valid, (at.margin + i) * n + at.margin + j);
        }
      }
    }
    for (int k = 0; k < 20; ++k) {
      const std::uint64_t row = rng() % width;
      // Both ends range over 0..width, so empty spans and whole rows occur.
      std::uint64_t c0 = rng() % (width + 1), c1 = rng() % (width + 1);
      if (c0 > c1) std::swap(c0, c1);
      blank_canvas_span(width, canvas, row, c0, c1);
      for (std::uint64_t c = c0; c < c1; ++c) want[row * width + c] = false;
    }
    for (std::size_t i = 0; i < cells; ++i) ASSERT_EQ(bit_of(valid, i), want[i]) << s << " " << i;
    // Padding bits after the last cell must stay clear through every write.
    for (std::size_t i = cells; i < valid.size() * 8; ++i) EXPECT_FALSE(bit_of(valid, i));
  }
}

// narrow_i16 scales by the divisor, rounds halves away from zero and clamps. For example, 1.25 ×
// 10 = 12.5 gives 13, -0.5 gives -1, and 32768 clamps to 32767. NaN or infinity gives an invalid
// cell.
TEST(Narrowing, I16RoundsHalvesAwayAndClamps) {
  struct Case {
    double v;
    std::int16_t value;
    bool valid;
  };
  const Case cases[] = {{1.25, 13, true},     {-1.25, -13, true},      {3276.8, 32767, true},
                        {-1e9, -32768, true}, {kNaN, 0, false},        {INFINITY, 0, false},
                        {0.04, 0, true},      {-0.05, -1, true}};
  for (const Case& c : cases) {
    const I16Cell cell = narrow_i16(c.v, 10);
    EXPECT_EQ(cell.valid, c.valid) << c.v;
    if (c.valid) {
      EXPECT_EQ(cell.value, c.value) << c.v;
    }
  }
}

TEST(Narrowing, HalfRoundTripsEveryHalf) {
  // Every finite half widens and narrows back to itself; midpoints go to the even neighbour.
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    // Skips NaN patterns (all exponent bits, nonzero fraction); infinities and signed zeros stay.
    if ((h & 0x7FFF) > 0x7C00) continue;
    const float f = f16_to_f32_soft(static_cast<std::uint16_t>(h));
    ASSERT_EQ(f32_to_f16(f), h) << h;
  }
  // Halves carry 10 fraction bits, so 1 + 2^-11 is the midpoint between 1.0 and 1 + 2^-10.
  EXPECT_EQ(f32_to_f16(1.0f + 1.0f / 2048), 0x3C00);       // tie, even below
  EXPECT_EQ(f32_to_f16(1.0f + 3.0f / 2048), 0x3C02);       // tie, even above
  // 65520 is the midpoint between the largest finite half, 65504, and 65536, so it rounds to
  // infinity.
  EXPECT_EQ(f32_to_f16(65520.0f), 0x7C00);
  // 2^-25 is half the smallest subnormal, 2^-24: the tie goes to even zero, while 1.5 × 2^-25
  // rounds up to that subnormal.
  EXPECT_EQ(f32_to_f16(std::ldexp(1.0f, -25)), 0x0000);    // tie with zero
  EXPECT_EQ(f32_to_f16(std::ldexp(1.5f, -25)), 0x0001);
  EXPECT_EQ(f32_to_f16(kNaNf), 0x7E00);
}

// A 3 × 3 run of N = 12, S = 8 tiles with smooth random values.
std::vector<tiling::GridTile> random_tiles(std::uint32_t seed, bool agree) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 4.0f);
  std::vector<tiling::GridTile> tiles;
  for (std::uint64_t r = 0; r < 3; ++r) {
    for (std::uint64_t c = 0; c < 3; ++c) {
      tiling::GridTile t{r, c, std::vector<float>(144)};
      for (std::size_t i = 0; i < 144; ++i) {
        const double y = static_cast<double>(r * 8 + i / 12), x = static_cast<double>(c * 8 + i % 12);
        t.values[i] = agree ? static_cast<float>(std::sin(y * 0.3) + std::cos(x * 0.2)) : u(rng);
      }
      if (r == 1 && c == 1) t.values[20] = kNaNf;
      tiles.push_back(std::move(t));
    }
  }
  return tiles;
}

std::vector<HeldTile> held_f32(const std::vector<tiling::GridTile>& tiles) {
  std::vector<HeldTile> held;
  for (const auto& t : tiles) hold_tile(held, HeldTile{t.row, t.col, F32Values{t.values}});
  return held;
}

// The f32 merge must equal the tiling module's argmax mosaic at three angles, and again on the
// same tiles narrowed to halves.
TEST(AreaDirectionalMerge, DirectionalIsTheArgmaxMosaicInTheTilesType) {
  const auto tiles = random_tiles(7, false);
  const AreaRunContext run{12, 8, 3, 3, 2};
  for (double theta : {0.0, 37.0, 225.0}) {
    auto oracle = tiling::merge_directional_argmax(tiles, 3, 3, 12, 8, theta);
    ASSERT_TRUE(oracle);
    const auto held = held_f32(tiles);
    // Options are merge kind, angle in degrees and block size.
    auto got = area_directional_merge(held, run, {GridMergeKind::Directional, theta, 1});
    ASSERT_TRUE(got);
    const auto& f = std::get<F32Values>(got.value()).values;
    ASSERT_EQ(f.size(), oracle.value().size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      const double o = oracle.value()[i];
      if (std::isnan(o)) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(f[i]), 0x7FC00000u);
      } else {
        EXPECT_EQ(static_cast<double>(f[i]), o) << i;
      }
    }
    // Halves: the same mosaic, bit for bit in half precision.
    std::vector<HeldTile> halves;
    for (const auto& t : tiles) {
      F16Values h;
      for (float v : t.values) h.values.push_back(f32_to_f16(v));
      halves.push_back({t.row, t.col, std::move(h)});
    }
    auto got16 = area_directional_merge(halves, run, {GridMergeKind::Directional, theta, 1});
    ASSERT_TRUE(got16);
    ASSERT_EQ(got16.value().index(), 0u);
    const auto& h = std::get<F16Values>(got16.value()).values;
    for (std::size_t i = 0; i < h.size(); ++i) {
      const double o = oracle.value()[i];
      // Each half cell equals the f32 oracle narrowed with f32_to_f16; gaps are 0x7E00.
      EXPECT_EQ(h[i], std::isnan(o) ? 0x7E00 : f32_to_f16(static_cast<float>(o))) << i;
    }
  }
}

TEST(AreaDirectionalMerge, BlendMatchesTheStreamAndIgnoresTheBlockSize) {
  const auto tiles = random_tiles(11, false);
  const AreaRunContext run{12, 8, 3, 3, 2};
  const auto held = held_f32(tiles);
  std::vector<HeldTile> wide;
  for (const auto& t : tiles) {
    wide.push_back({t.row, t.col, F64Values{std::vector<double>(t.values.begin(), t.values.end())}});
  }
  // The stream oracle runs at block 928; the area blend must match it within 1e-9 at blocks 1, 5
  // and 928 alike.
  auto oracle = tiling::merge_smart_stream(tiles, 3, 3, 12, 8, 60.0, 928);
  ASSERT_TRUE(oracle);
  for (std::uint64_t block : {1, 5, 928}) {
    auto got = area_directional_merge(wide, run, {GridMergeKind::DirectionalBlend, 60.0, block});
    ASSERT_TRUE(got);
    const auto& f = std::get<F64Values>(got.value()).values;
    for (std::size_t i = 0; i < f.size(); ++i) {
      const double o = oracle.value()[i];
      if (std::isnan(o)) {
        EXPECT_TRUE(std::isnan(f[i]));
      } else {
        EXPECT_NEAR(f[i], o, 1e-9) << block << " " << i;
      }
    }
    auto got32 = area_directional_merge(held, run, {GridMergeKind::DirectionalBlend, 60.0, block});
    ASSERT_TRUE(got32);
    // The same blend over f32 tiles keeps F32Values.
    ASSERT_EQ(got32.value().index(), 1u);
  }
}

TEST(AreaDirectionalMerge, BlendOfAgreeingTilesIsTheMosaic) {
  // Tiles cut from one field agree everywhere: no spread, so the blend leaves the mosaic.
  const auto tiles = random_tiles(0, true);
  const AreaRunContext run{12, 8, 3, 3, 2};
  const auto held = held_f32(tiles);
  auto mosaic = area_directional_merge(held, run, {GridMergeKind::Directional, 10.0, 1});
  auto blend = area_directional_merge(held, run, {GridMergeKind::DirectionalBlend, 10.0, 7});
  ASSERT_TRUE(mosaic && blend);
  const auto& a = std::get<F32Values>(mosaic.value()).values;
  const auto& b = std::get<F32Values>(blend.value()).values;
  // Compared bytewise: the blend must leave every cell bit for bit, NaN gaps included.
  ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(AreaDirectionalMerge, VariantTable) {
  // Two 4 × 4 tiles side by side, so every result has 8 × 4 = 32 cells.
  const AreaRunContext run{4, 4, 1, 2, 2};
  auto i16 = [](std::uint32_t d, std::uint64_t col) {
    // All 16 cells hold 25; validity bytes 0xFF, 0x7F clear only bit 15, the tile's last cell.
    return HeldTile{0, col, I16Values{std::vector<std::int16_t>(16, 25), std::vector<std::uint8_t>{0xFF, 0x7F}, d}};
  };
  const HeldTile f32{0, 0, F32Values{std::vector<float>(16, 1.5f)}};
  const HeldTile f16{0, 1, F16Values{std::vector<std::uint16_t>(16, 0x3C00)}};
  struct Case {
    std::vector<HeldTile> held;
    std::size_t variant;
  };
  // Two f32 tiles stay F32. f32 with f16, or i16 with different divisors, widen to F64. i16 with
  // one divisor stays I16, and no tiles give F64.
  const Case cases[] = {{{f32, HeldTile{0, 1, f32.tile}}, 1}, {{f32, f16}, 3},
                        {{i16(10, 0), i16(100, 1)}, 3},    {{i16(10, 0), i16(10, 1)}, 2},
                        {{}, 3}};
  for (const Case& c : cases) {
    auto got = area_directional_merge(c.held, run, {GridMergeKind::Directional, 0.0, 1});
    ASSERT_TRUE(got);
    EXPECT_EQ(got.value().index(), c.variant);
    EXPECT_EQ(surface_values_count(got.value()), 32u);
  }
  auto mixed = area_directional_merge(cases[2].held, run, {GridMergeKind::Directional, 0.0, 1});
  const auto& f = std::get<F64Values>(mixed.value()).values;
  EXPECT_EQ(f[0], 2.5);    // 25 / 10
  // Cell 4 is the first cell of the second tile, divided by its own divisor.
  EXPECT_EQ(f[4], 0.25);   // 25 / 100
  EXPECT_TRUE(std::isnan(f[3 * 8 + 3]));  // invalid cell 15 of the first tile: a gap
  auto same = area_directional_merge(cases[3].held, run, {GridMergeKind::Directional, 0.0, 1});
  const auto& s = std::get<I16Values>(same.value());
  EXPECT_EQ(s.divisor, 10u);
  EXPECT_EQ(s.values[0], 25);
  EXPECT_TRUE(bit_of(s.valid, 0));
  EXPECT_FALSE(bit_of(s.valid, 3 * 8 + 3));
  // An invalid i16 cell stores 0 under its clear bit.
  EXPECT_EQ(s.values[3 * 8 + 3], 0);
  auto none = area_directional_merge(cases[4].held, run, {GridMergeKind::Directional, 0.0, 1});
  EXPECT_TRUE(std::isnan(std::get<F64Values>(none.value()).values[0]));
  // This merge refuses GridMergeKind::Default with a logic_error.
  EXPECT_THROW((void)area_directional_merge(cases[0].held, run, {GridMergeKind::Default, 0.0, 1}),
               std::logic_error);
}

}  // namespace
}  // namespace om
