/*
 * Checks the PNG bytes produced by render_png and PngStream by parsing them back with zlib: chunk
 * order and sizes, CRCs, and pixels that must equal colormap_sample for the same range. render_png
 * returns an empty optional on success and fills the byte vector. After the colour range it takes
 * an optional size cap, a row-flip flag and a PixelPool. Further tests cover size refusals, the
 * nearest-neighbour resampling plan, the order of sampling and flipping, a pool that runs pieces
 * on threads in reverse order, and the wind-class ordinal table.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "raster/encode.h"
#include "raster/grid.h"
#include "raster/resample.h"
#include "raster/wind_class.h"

namespace om::raster {
namespace {

// One PNG chunk: its four-letter type and its payload, without the length and CRC.
struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// Reads a big-endian 32-bit word, the byte order PNG uses for lengths, sizes and CRCs.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Splits a PNG into chunks, checking the signature and every CRC with zlib's crc32.
std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& png) {
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(std::memcmp(png.data(), sig, 8), 0);
  std::vector<Chunk> out;
  std::size_t at = 8;
  // Each chunk is 12 bytes of framing (length, type, CRC) plus its payload; the loop stops when
  // fewer than 12 bytes remain.
  while (at + 12 <= png.size()) {
    const std::uint32_t len = be32(&png[at]);
    Chunk c{std::string(reinterpret_cast<const char*>(&png[at + 4]), 4),
            {png.begin() + long(at + 8), png.begin() + long(at + 8 + len)}};
    // The PNG CRC covers the type and the payload, len + 4 bytes starting at the type.
    EXPECT_EQ(be32(&png[at + 8 + len]), crc32(0, &png[at + 4], len + 4)) << c.type;
    out.push_back(std::move(c));
    at += 12 + len;
  }
  // The last chunk must end exactly at the end of the buffer, so any trailing bytes fail here.
  EXPECT_EQ(at, png.size());
  return out;
}

// Decodes our own images (RGBA 8, filter Sub on every row) back to pixels.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& png, std::uint32_t& w, std::uint32_t& h) {
  const auto chunks = chunks_of(png);
  std::vector<std::uint8_t> z;
  // The first chunk is taken as IHDR, whose payload starts with the width and then the height.
  w = be32(chunks.at(0).data.data());
  h = be32(chunks.at(0).data.data() + 4);
  for (const Chunk& c : chunks) {
    // The IDAT payloads form one zlib stream only when joined in order.
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  }
  // Each row is one filter-type byte followed by 4 bytes per pixel.
  std::vector<std::uint8_t> raw(std::size_t(h) * (1 + 4 * std::size_t(w)));
  uLongf raw_len = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &raw_len, z.data(), z.size()), Z_OK);
  EXPECT_EQ(raw_len, raw.size());
  std::vector<std::uint8_t> px;
  const std::size_t stride = 4 * std::size_t(w);
  for (std::size_t r = 0; r < h; ++r) {
    const std::uint8_t* row = &raw[r * (stride + 1)];
    // Filter type 1 is Sub. Decoding adds to each byte the byte four places back in the same row,
    // wrapping mod 256, and the first pixel has nothing to its left.
    EXPECT_EQ(row[0], 1) << "row " << r;
    const std::size_t base = px.size();
    for (std::size_t i = 0; i < stride; ++i)
      px.push_back(std::uint8_t(row[1 + i] + (i >= 4 ? px[base + i - 4] : 0)));
  }
  return px;
}

TEST(PngStream, ChunkLayout) {
  std::mt19937 g(4);
  const std::uint32_t w = 300, h = 200;  // noise: compresses to several chunks
  std::vector<float> values(w * h);
  for (float& v : values) v = float(g() % 1000);
  std::vector<std::uint8_t> png;
  ASSERT_FALSE(render_png(values, w, h, default_colormap(), 0, 999, std::nullopt, false, PixelPool{}, png));
  const auto chunks = chunks_of(png);
  ASSERT_GE(chunks.size(), 5u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  // The header payload is compared byte for byte, so besides the size it also fixes bit depth,
  // colour type and the remaining flags.
  EXPECT_EQ(chunks.front().data, (std::vector<std::uint8_t>{0, 0, 1, 44, 0, 0, 0, 200, 8, 6, 0, 0, 0}));
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
  // Every chunk between header and end must be IDAT, and all but the last are filled to exactly
  // kIdatChunkBytes, so the stream is cut at a fixed size.
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT");
    if (i + 2 < chunks.size()) {
      EXPECT_EQ(chunks[i].data.size(), kIdatChunkBytes);
    }
  }
  const std::size_t last = chunks[chunks.size() - 2].data.size();
  EXPECT_GT(last, 0u);
  EXPECT_LE(last, kIdatChunkBytes);
  std::uint32_t dw = 0, dh = 0;
  const auto px = decode(png, dw, dh);
  // Every 997th pixel is compared. The memcmp treats Rgba as four consecutive bytes r, g, b, a,
  // the order the decoder yields.
  for (std::size_t i = 0; i < values.size(); i += 997) {
    const Rgba want = colormap_sample(default_colormap(), values[i], 0, 999);
    EXPECT_EQ(std::memcmp(&px[4 * i], &want, 4), 0) << i;
  }
}

TEST(PngStream, Refusals) {
  struct Case { std::uint64_t w, h; std::string message; };
  // Zero width is reported before zero height, so 0x0 gives the width message. Widths above
  // 2147483647, the PNG limit, are refused.
  const Case cases[] = {{0, 5, "png encode: Zero width not allowed"},
                        {5, 0, "png encode: Zero height not allowed"},
                        {0, 0, "png encode: Zero width not allowed"},
                        {2147483648u, 1, "png encode: image dimensions exceed 2147483647"}};
  for (const Case& c : cases) {
    PngStream s;
    const auto e = s.start(c.w, c.h);
    ASSERT_TRUE(e);
    // The Encode kind puts the "png encode: " prefix before the stream's message.
    EXPECT_EQ((RasterError{RasterErrorKind::Encode, *e}.message()), c.message);
  }
  std::vector<std::uint8_t> png;
  // The zero width is still refused with a size cap of 960 set.
  const auto e = render_png({}, 0, 3, default_colormap(), 0, 1, 960, false, PixelPool{}, png);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "png encode: Zero width not allowed");
  EXPECT_EQ((RasterError{RasterErrorKind::AutoRangeNoData, {}}.message()),
            "range=Auto but grid is entirely no-data (NaN)");
}

TEST(ResamplePlan, Sizes) {
  struct Case { std::uint64_t w, h; std::optional<std::uint32_t> cap; std::uint64_t ow, oh; };
  // The longer side shrinks to the cap and the other side keeps the aspect ratio: 4000x1000 gives
  // 960x240, and 960x2000 gives 960 * 960 / 2000 = 460.8, expected as 461. 2000x1 keeps height 1
  // although 1 * 960 / 2000 is 0.48. Sizes within the cap, a cap of 0 or no cap leave the size
  // alone, and a zero width passes through.
  const Case cases[] = {
      {4000, 1000, 960, 960, 240}, {1000, 4000, 960, 240, 960}, {960, 2000, 960, 461, 960},
      {2000, 1, 960, 960, 1},      {960, 960, 960, 960, 960},   {500, 30, 960, 500, 30},
      {5000, 7, 0, 5000, 7},       {5000, 7, std::nullopt, 5000, 7}, {0, 9, 4, 0, 9},
  };
  for (const Case& c : cases) {
    const ResamplePlan p = nearest_resample_plan(c.w, c.h, c.cap);
    EXPECT_EQ(p.width, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.oh) << c.w << "x" << c.h;
    // sampled() is true exactly when either side changed.
    EXPECT_EQ(p.sampled(), c.ow != c.w || c.oh != c.h);
  }
  // The four picked columns 1, 3, 6, 8 equal floor((i + 0.5) * 10 / 4) for i = 0..3.
  EXPECT_EQ(nearest_resample_plan(10, 1, 4).columns, (std::vector<std::uint64_t>{1, 3, 6, 8}));
}

// Splits the row into many small pieces and runs them on threads, last piece first.
class ScatteringPool : public PixelPool {
 public:
  // Cuts [0, n) into pieces of at most 37, from the top down, and starts one thread per piece. All
  // threads are joined before returning, so body runs concurrently on disjoint ranges in no fixed
  // order.
  void run(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body) const override {
    std::vector<std::thread> threads;
    for (std::size_t end = n; end > 0;) {
      const std::size_t begin = end > 37 ? end - 37 : 0;
      threads.emplace_back(body, begin, end);
      end = begin;
    }
    for (auto& t : threads) t.join();
  }
};

TEST(RenderPng, PooledRowsEqualInlineRows) {
  std::mt19937 g(9);
  const std::uint32_t w = 1500, h = 3;
  std::vector<float> values(w * h);
  // About one value in 17 is NaN, which mixes no-data pixels into the rows.
  for (float& v : values) v = (g() % 17 == 0) ? NAN : float(g() % 5000) / 7.0f;
  std::vector<std::uint8_t> a, b;
  ASSERT_FALSE(render_png(values, w, h, default_colormap(), 10, 600, std::nullopt, true, PixelPool{}, a));
  ASSERT_FALSE(render_png(values, w, h, default_colormap(), 10, 600, std::nullopt, true, ScatteringPool{}, b));
  // The bytes must be identical, so pixel results cannot depend on how the pool splits or orders
  // the work.
  EXPECT_EQ(a, b);
  std::uint32_t dw, dh;
  const auto px = decode(a, dw, dh);
  // Flipped rows: output row 0 is source row 2.
  for (std::size_t j = 0; j < w; j += 101) {
    const Rgba want = colormap_sample(default_colormap(), values[2 * w + j], 10, 600);
    EXPECT_EQ(std::memcmp(&px[4 * j], &want, 4), 0);
  }
}

TEST(RenderPng, SampledRowsFlipAfterSampling) {
  // One column, three rows, capped at 2: rows 0 and 2 are read; the flag reverses output rows.
  const std::vector<float> values = {0.0f, 0.5f, 1.0f};
  for (bool flip : {false, true}) {
    std::vector<std::uint8_t> png;
    // A cap of 2 on a 1x3 grid gives a 1x2 image.
    ASSERT_FALSE(render_png(values, 1, 3, default_colormap(), 0, 1, 2, flip, PixelPool{}, png));
    std::uint32_t w, h;
    const auto px = decode(png, w, h);
    ASSERT_EQ(h, 2u);
    // Flipping swaps which sampled row is on top but never changes which source rows are sampled.
    const Rgba top = colormap_sample(default_colormap(), values[flip ? 2 : 0], 0, 1);
    const Rgba bottom = colormap_sample(default_colormap(), values[flip ? 0 : 2], 0, 1);
    EXPECT_EQ(std::memcmp(&px[0], &top, 4), 0);
    EXPECT_EQ(std::memcmp(&px[4], &bottom, 4), 0);
  }
}

TEST(WindClasses, TableAndJson) {
  // S and S15 share ordinal 5.
  EXPECT_EQ(wind_class_ordinals_json(),
            R"({"A":0.0,"B":1.0,"C":2.0,"D":3.0,"E":4.0,"S":5.0,"S15":5.0,"S20":6.0})");
  EXPECT_EQ(wind_class_ordinal("S15"), 5.0f);
  EXPECT_EQ(wind_class_ordinal("S20"), 6.0f);
  // Lookup is exact and case-sensitive, so lowercase, unknown, empty or padded names give no
  // ordinal.
  for (const char* miss : {"s15", "S10", "", " A"}) EXPECT_FALSE(wind_class_ordinal(miss)) << miss;
}

}  // namespace
}  // namespace om::raster
