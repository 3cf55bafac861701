/*
 * Checks how a Colormap turns a float into an RGBA pixel, both in linear mode over a value range
 * and in classed mode over numbered classes. It also covers the built-in tables, two-colour
 * interpolation and the linear-interpolation percentile. Most cases use index_map, whose table
 * makes the red channel of a sampled pixel equal to the table index picked, so each expectation is
 * just an index. All comparisons are exact, so any change to rounding in the sampler shows up as a
 * failure.
 */
#include "raster/colormap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "raster/registry_lut.h"

namespace om::raster {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A table whose entry i is (i, 255 - i, 7), so the pixel names the index it came from.
Colormap index_map(bool classed, std::uint64_t s, std::uint64_t c, std::uint64_t n) {
  Colormap m;
  for (std::size_t i = 0; i < kTableSize; ++i)
    m.table[i] = Rgb{std::uint8_t(i), std::uint8_t(255 - i), 7};
  m.classed = classed;
  m.class_count = s;
  m.colour_count = c;
  m.entries = n;
  m.alpha = 99;
  m.no_data = Rgba{1, 2, 3, 4};
  return m;
}

int index_of(const Rgba& p) { return p.r; }

TEST(ColormapSample, LinearLookup) {
  const Colormap m = index_map(false, 0, 0, 256);
  struct Case { float v; double vmin, vmax; int index; };
  const double nan = std::nan("");
  // A reversed range (10, 0) runs the table backwards, so 0 gives 255 and 10 gives 0. An empty
  // range (5, 5), a NaN bound or an infinite vmin fall back to index 0 rather than no-data. Values
  // outside the range clamp to the ends.
  const Case cases[] = {
      {0, 0, 10, 0},   {10, 0, 10, 255}, {5, 0, 10, 128}, {-3, 0, 10, 0},  {12, 0, 10, 255},
      {7, 5, 5, 0},    {0, 10, 0, 255},  {10, 10, 0, 0},  {3, nan, 10, 0}, {3, 0, nan, 0},
      {3, -INFINITY, 10, 0},
  };
  for (const Case& c : cases) {
    const Rgba p = colormap_sample(m, c.v, c.vmin, c.vmax);
    EXPECT_EQ(index_of(p), c.index) << c.v << " in (" << c.vmin << ", " << c.vmax << ")";
    EXPECT_EQ(p.a, 99);
  }
  // Non-finite values, unlike non-finite bounds, return the whole no-data pixel, with its alpha 4
  // instead of the map alpha 99.
  for (float v : {kNaN, kInf, -kInf}) EXPECT_EQ(colormap_sample(m, v, 0, 10), (Rgba{1, 2, 3, 4}));
}

TEST(ColormapSample, ClassLookup) {
  struct Case { std::uint64_t s, c; float v; int index; };
  // Fractional values truncate (2.7 with S=3 gives entry 2), and -0.5 gives 0. With S=3, C=3 the
  // values 3 and 40 land on the last entry, while with S=12, C=16 the value 12 reaches entry 15
  // and 11 stops at 14. With fewer classes than colours the classes spread out: S=3, C=5 picks
  // entries 0, 2, 4, and one class of five colours picks entry 2.
  const Case cases[] = {
      {3, 3, 0, 0},  {3, 3, 1, 1},  {3, 3, 2, 2},  {3, 3, 2.7f, 2}, {3, 3, 3, 2},
      {3, 3, 40, 2}, {3, 3, -0.5f, 0}, {3, 5, 0, 0}, {3, 5, 1, 2},  {3, 5, 2, 4},
      {1, 5, 0, 2},  {12, 16, 11, 14}, {12, 16, 12, 15}, {7, 7, 6, 6},
  };
  for (const Case& c : cases) {
    // The value range passed is 0..S, and entries equals the colour count.
    const Colormap m = index_map(true, c.s, c.c, c.c);
    EXPECT_EQ(index_of(colormap_sample(m, c.v, 0, double(c.s))), c.index)
        << "S=" << c.s << " C=" << c.c << " value " << c.v;
  }
}

TEST(DefaultTables, MagmaEndsAndFixedPixels) {
  EXPECT_EQ(kMagmaRLut[0], (Rgb{251, 252, 191}));
  EXPECT_EQ(kMagmaRLut[2], (Rgb{251, 249, 187}));
  EXPECT_EQ(kMagmaRLut[255], (Rgb{0, 0, 3}));
  const Colormap d = default_colormap();
  // The ends of 0..1 pick the first and last table entries, fully opaque, and NaN gives opaque
  // white.
  EXPECT_EQ(colormap_sample(d, 0.0f, 0, 1), (Rgba{251, 252, 191, 255}));
  EXPECT_EQ(colormap_sample(d, 1.0f, 0, 1), (Rgba{0, 0, 3, 255}));
  EXPECT_EQ(colormap_sample(d, kNaN, 0, 1), (Rgba{255, 255, 255, 255}));
  ColourTable t{};
  t[0] = Rgb{9, 8, 7};
  const Colormap c = table_colormap(t, 128, Rgba{0, 0, 0, 0});
  // The degenerate range 5..5 samples entry 0 at the alpha given to table_colormap, and NaN
  // returns that map's transparent no-data.
  EXPECT_EQ(colormap_sample(c, 5.0f, 5, 5), (Rgba{9, 8, 7, 128}));
  EXPECT_EQ(colormap_sample(c, kNaN, 5, 5), (Rgba{0, 0, 0, 0}));
}

TEST(InterpolateLut, BlackToWhiteRoundsTwentyFourEntriesDown) {
  const Rgb colours[] = {{0, 0, 0}, {255, 255, 255}};
  const ColourTable t = interpolate_lut_256(colours);
  // Going from black to white, index j would hold grey j, but these 24 indices come out one lower,
  // so the expected table rounds down at exactly these points and nowhere else.
  const std::set<int> low = {33, 37, 41, 45, 49, 53, 57, 61, 66, 74, 82, 90,
                             98, 106, 114, 122, 132, 148, 164, 180, 196, 212, 228, 244};
  for (int j = 0; j < 256; ++j) {
    const int want = low.count(j) ? j - 1 : j;
    EXPECT_EQ(t[j], (Rgb{std::uint8_t(want), std::uint8_t(want), std::uint8_t(want)})) << j;
  }
}

TEST(PercentileLinear, Examples) {
  auto range = [](int a, int b) {
    std::vector<double> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
  };
  struct Case { std::vector<double> sorted; double p, want; };
  // The expected values match a rank of p/100 * (n - 1) interpolated between neighbours. For
  // 1..100 at p=2 the rank is 0.02 * 99 = 1.98, between 2 and 3, giving 2.98; for 1..4 it is 0.06,
  // giving 1.06. A single value is returned at any p, and p=0 and p=100 give the ends.
  const Case cases[] = {
      {range(1, 100), 2, 2.98}, {range(1, 100), 98, 98.02}, {range(0, 10), 2, 0.2},
      {range(0, 10), 98, 9.8},  {range(1, 4), 2, 1.06},     {range(1, 4), 98, 3.94},
      {{7}, 2, 7},              {{7}, 98, 7},               {range(1, 4), 100, 4},
      {range(1, 4), 0, 1},
  };
  // Exact equality: the interpolated result must equal the double literal bit for bit.
  for (const Case& c : cases) EXPECT_EQ(percentile_linear(c.sorted, c.p), c.want) << c.p;
}

}  // namespace
}  // namespace om::raster
