/*
 * Checks the smart tile merge piece by piece: the reliability weight field at known cells and
 * under turning and mirroring, and the directional kernel's peak and sum. It also checks how
 * merge_blocks splits a canvas, and compares the distance transform and FFT convolution against
 * brute-force loops. The streamed-merge tests build random tile grids with gaps and one NaN per
 * tile. They compare outputs bit for bit across thread counts and against the argmax merge, and
 * within a tolerance across block sizes. The last test checks that oversized canvases are refused
 * before allocating, and that a canvas passing the size check can still report a failed
 * allocation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/parallel.h"
#include "tiling/fft_conv.h"
#include "tiling/merge_smart.h"
#include "tiling/merge_stream.h"
#include "tiling/tile_order.h"

namespace om::tiling {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads cell (i, j) of an n-by-n field stored row-major, so row i starts at i * n.
double weight(const std::vector<double>& w, std::uint64_t n, std::uint64_t i, std::uint64_t j) {
  return w[i * n + j];
}

TEST(ReliabilityWeightField, KnownValues) {
  struct Case {
    std::uint64_t n;
    double theta;
    std::uint64_t i, j;
    double expected;
  };
  // Expected values carry six decimals, hence the 5e-7 tolerance below. Several cells repeat one
  // value under a turn: (0, 37) at 0 degrees, (12, 0) at 90 and (99, 4) at 180 all give 0.676743,
  // and the corner of the 600 field is zero.
  const Case cases[] = {
      {100, 0.0, 0, 37, 0.676743},   {100, 0.0, 70, 5, 0.503711},  {100, 0.0, 99, 99, 0.429538},
      {100, 90.0, 12, 0, 0.676743},  {100, 90.0, 3, 99, 0.429538}, {100, 180.0, 99, 4, 0.676743},
      {100, 180.0, 0, 4, 0.429538},  {100, 45.0, 0, 0, 0.762507},  {100, 45.0, 99, 0, 0.430060},
      {100, 45.0, 0, 99, 0.430060},  {600, 0.0, 0, 0, 0.0},        {600, 0.0, 300, 300, 0.778633},
  };
  for (const Case& c : cases) {
    const auto w = reliability_weight_field(c.n, c.theta, kWindWeights);
    EXPECT_NEAR(weight(w, c.n, c.i, c.j), c.expected, 5e-7)
        << "N=" << c.n << " theta=" << c.theta << " cell (" << c.i << ", " << c.j << ")";
  }
}

TEST(ReliabilityWeightField, FullTurnAndMirror) {
  const auto w0 = reliability_weight_field(100, 0.0, kWindWeights);
  const auto w360 = reliability_weight_field(100, 360.0, kWindWeights);
  const auto w180 = reliability_weight_field(100, 180.0, kWindWeights);
  // 360 degrees must reproduce 0 degrees, and 180 degrees must equal 0 degrees with row i read
  // from row 99 - i.
  for (std::uint64_t i = 0; i < 100; ++i) {
    for (std::uint64_t j = 0; j < 100; ++j) {
      EXPECT_NEAR(weight(w360, 100, i, j), weight(w0, 100, i, j), 1e-12);
      EXPECT_NEAR(weight(w180, 100, i, j), weight(w0, 100, 99 - i, j), 1e-12);
    }
  }
}

TEST(ReliabilityWeightField, NonFiniteDirectionHasNoFetch) {
  // d = 0 everywhere: the logistic at -0.3 N / 96, times the taper alone.
  const double e = std::exp((0.0 - 0.3 * 600.0) / 96.0);
  // sigma is the logistic of that exponent, written as e / (1 + e).
  const double sigma = e / (1.0 + e);
  for (double theta : {kNaN, kInf, -kInf}) {
    const auto w = reliability_weight_field(600, theta, kWindWeights);
    // Exact equality ties the centre to this very arithmetic, 0.99 * sigma + 0.01, for every
    // non-finite direction.
    EXPECT_EQ(weight(w, 600, 300, 300), 0.99 * sigma + 0.01);
    EXPECT_EQ(weight(w, 600, 0, 0), 0.0);
    const auto small = reliability_weight_field(40, theta, kWindWeights);
    // On a 40-cell field every value must equal the first, so with no direction nothing varies
    // across the grid.
    EXPECT_TRUE(std::all_of(small.begin(), small.end(),
                            [&](double v) { return v == small[0]; }));
  }
}

TEST(DirectionalKernel, PeaksUpwindAndSumsToOne) {
  struct Case {
    double theta;
    std::size_t row, col;
  };
  // The kernel side is 49, as the FFT test's direct loop uses, so its centre is (24, 24). 0
  // degrees puts the peak six rows above the centre, 90 degrees six columns left, and 180 degrees
  // six rows below.
  for (const Case c : {Case{0.0, 18, 24}, Case{90.0, 24, 18}, Case{180.0, 30, 24}}) {
    const auto k = directional_kernel(c.theta);
    const auto peak = std::max_element(k.begin(), k.end()) - k.begin();
    // The flat index of the first maximum must be row * kKernelSide + col.
    EXPECT_EQ(static_cast<std::size_t>(peak), c.row * kKernelSide + c.col) << c.theta;
    double sum = 0.0;
    for (double v : k) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

TEST(MergeBlocks, BalancedByCeilingDivision) {
  // 2000 rows over a side of 928 need ceil(2000 / 928) = 3 blocks. ceil(2000 / 3) = 667 rows go to
  // each of the first two, and the remaining 666 to the last, which starts at row 1334; the 10
  // columns fit in one block.
  const auto blocks = merge_blocks(2000, 10, 928);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].rows, 667u);
  EXPECT_EQ(blocks[1].rows, 667u);
  EXPECT_EQ(blocks[2].rows, 666u);
  EXPECT_EQ(blocks[2].row0, 1334u);
  EXPECT_EQ(blocks[0].cols, 10u);
  // 0 counts as 1; a block larger than the canvas gives one block.
  EXPECT_EQ(merge_blocks(3, 2, 0).size(), 6u);
  EXPECT_EQ(merge_blocks(50, 70, 5000).size(), 1u);
  // A canvas with no rows gives no blocks at all.
  EXPECT_TRUE(merge_blocks(0, 70, 928).empty());
}

TEST(MaskDistanceTransform, MatchesBruteForce) {
  std::mt19937 rng(7);
  struct Shape {
    std::size_t rows, cols;
    int gaps;
  };
  for (const Shape sh : {Shape{1, 1, 0}, Shape{1, 9, 1}, Shape{13, 1, 2}, Shape{17, 23, 4},
                         Shape{30, 30, 0}, Shape{8, 40, 60}}) {
    std::vector<std::uint8_t> mask(sh.rows * sh.cols, 1);
    // A cell may be drawn twice, so gaps is only an upper bound on the zero cells; a gaps value of
    // 0 leaves no zero cell.
    for (int g = 0; g < sh.gaps; ++g) mask[rng() % mask.size()] = 0;
    std::vector<double> d(mask.size());
    mask_distance_transform(mask, sh.rows, sh.cols, d);
    for (std::size_t y = 0; y < sh.rows; ++y) {
      for (std::size_t x = 0; x < sh.cols; ++x) {
        // With no zero cell the expected distance stays at rows + cols + 1, larger than any L1
        // distance the grid can hold, so the transform must use the same value.
        double best = static_cast<double>(sh.rows + sh.cols + 1);
        for (std::size_t yy = 0; yy < sh.rows; ++yy) {
          for (std::size_t xx = 0; xx < sh.cols; ++xx) {
            if (mask[yy * sh.cols + xx] != 0) continue;
            const auto dist = static_cast<double>((y > yy ? y - yy : yy - y) +
                                                  (x > xx ? x - xx : xx - x));
            best = std::min(best, dist);
          }
        }
        // ASSERT stops at the first wrong cell instead of flooding the log.
        ASSERT_EQ(d[y * sh.cols + x], best) << y << "," << x;
      }
    }
  }
}

TEST(FftConvolve, EqualsDirectConvolution) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uni(-2.0, 5.0);
  const auto kernel = directional_kernel(33.0);
  // One shape is smaller than the kernel and one is a single cell, so most kernel taps fall
  // outside the input.
  for (const auto& [rows, cols] : {std::pair<std::size_t, std::size_t>{5, 7}, {60, 49}, {1, 1}}) {
    auto plan = fft_conv_plan(kernel, kKernelSide, rows, cols);
    ASSERT_TRUE(plan.ok());
    std::vector<double> input(rows * cols);
    for (double& v : input) v = uni(rng);
    std::vector<double> out(rows * cols);
    std::vector<Complex> spectrum;
    // Runs under the parallel policy while the direct sum below is sequential; the 1e-12 tolerance
    // covers the different summation order.
    fft_convolve(plan.value(), input, rows, cols, out, spectrum, ExecutionPolicy::Parallel);
    for (std::size_t k = 0; k < rows; ++k) {
      for (std::size_t l = 0; l < cols; ++l) {
        double direct = 0.0;
        // Direct convolution over the 49 by 49 taps centred at 24: out(k, l) sums kernel(di, dj) *
        // input(k - di, l - dj), so the kernel is flipped against the input. Taps that land
        // outside the input count as zero rather than wrapping.
        for (int di = -24; di <= 24; ++di) {
          for (int dj = -24; dj <= 24; ++dj) {
            const auto y = static_cast<std::int64_t>(k) - di;
            const auto x = static_cast<std::int64_t>(l) - dj;
            if (y < 0 || x < 0 || y >= static_cast<std::int64_t>(rows) ||
                x >= static_cast<std::int64_t>(cols)) {
              continue;
            }
            direct += kernel[static_cast<std::size_t>((di + 24) * 49 + dj + 24)] *
                      input[static_cast<std::size_t>(y) * cols + static_cast<std::size_t>(x)];
          }
        }
        EXPECT_NEAR(out[k * cols + l], direct, 1e-12);
      }
    }
  }
}

// Builds a num_rows by num_cols grid of n-by-n tiles with values in [0, 3) from a fixed seed.
// Every tile whose row plus column is 3 modulo 5 is left out.
std::vector<GridTile> random_tiles(std::uint64_t num_rows, std::uint64_t num_cols,
                                   std::uint64_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uni(0.0f, 3.0f);
  std::vector<GridTile> tiles;
  for (std::uint64_t r = 0; r < num_rows; ++r) {
    for (std::uint64_t c = 0; c < num_cols; ++c) {
      if ((r + c) % 5 == 3) continue;  // a missing tile makes gaps
      GridTile t{r, c, std::vector<float>(n * n)};
      for (float& v : t.values) v = uni(rng);
      // One NaN cell per tile tests missing values inside a tile, apart from the missing tiles.
      t.values[rng() % t.values.size()] = std::numeric_limits<float>::quiet_NaN();
      tiles.push_back(std::move(t));
    }
  }
  return tiles;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  // Compares the raw 8 bytes of each double, so NaN cells are equal when their bits match and -0.0
  // differs from 0.0, where == would do the opposite in both cases.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 8) == 0;
}

TEST(MergeSmartStream, ThreadCountDoesNotChangeBytes) {
  // Arguments, as the argmax test shows: grid rows, grid columns, tile side, cells per grid step
  // (the canvas is rows * step), direction in degrees, and last the block side.
  const auto tiles = random_tiles(4, 3, 30, 11);
  std::vector<double> one;
  {
    // ThreadLimit caps work to one thread for this scope only; the second call runs with the
    // default count.
    ThreadLimit limit(1);
    one = merge_smart_stream(tiles, 4, 3, 30, 22, 250.0, 17).value();
  }
  const auto many = merge_smart_stream(tiles, 4, 3, 30, 22, 250.0, 17).value();
  EXPECT_TRUE(same_bits(one, many));
}

TEST(MergeSmartStream, BlockSizeChangesOnlyRounding) {
  const auto tiles = random_tiles(2, 3, 20, 5);
  // 5000 exceeds the 24 by 36 canvas, so this is the single-block reference. Smaller blocks,
  // including 0, may move results only within a relative 1e-12, and must keep NaN exactly where
  // the reference has it.
  const auto whole = merge_smart_stream(tiles, 2, 3, 20, 12, 70.0, 5000).value();
  for (std::uint64_t block : {0u, 1u, 7u, 928u}) {
    const auto parts = merge_smart_stream(tiles, 2, 3, 20, 12, 70.0, block).value();
    ASSERT_EQ(parts.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      if (std::isnan(whole[i])) {
        EXPECT_TRUE(std::isnan(parts[i])) << block << " " << i;
      } else {
        EXPECT_NEAR(parts[i], whole[i], 1e-12 * std::max(1.0, std::fabs(whole[i])))
            << block << " " << i;
      }
    }
  }
}

TEST(MergeSmartStream, MosaicWithoutPlanEqualsArgmax) {
  const auto tiles = random_tiles(3, 4, 20, 9);
  const auto argmax = merge_directional_argmax(tiles, 3, 4, 20, 13, 200.0).value();
  const std::uint64_t r = 3 * 13, c = 4 * 13;
  const auto weights = reliability_weight_field(20, 200.0, kWindWeights);
  const auto order = sort_tiles_by_row_col(tiles.size(), [&](std::size_t i) {
    return std::pair{tiles[i].row, tiles[i].col};
  });
  // With a null pointer in the context, the test name says there is no plan, and the streamed pass
  // must then reproduce the argmax merge bit for bit.
  const StreamContext ctx{20, 13, 3, r + 7, c + 7, weights, nullptr, ExecutionPolicy::Sequential};
  // Filling with -1.0 makes any cell that no block writes differ from the argmax result.
  std::vector<double> mosaic(r * c, -1.0);
  for (const MergeBlock& b : merge_blocks(r, c, 10)) {
    // Each block is walked on its own. The sink receives block-local (k, l), so the write adds
    // row0 and col0 to place the value on the canvas.
    merge_tile_stream_pass(
        b, ctx, order, [&](std::size_t t) { return std::pair{tiles[t].row, tiles[t].col}; },
        [&](std::size_t t, std::size_t i) { return tiles[t].value(i); },
        [&](std::size_t k, std::size_t l, double v) { mosaic[(b.row0 + k) * c + b.col0 + l] = v; });
  }
  EXPECT_TRUE(same_bits(mosaic, argmax));
}

TEST(MergeRefusals, SizesThatOverflow) {
  // 2^40 rows times 2^40 columns is 2^80 cells, past 64 bits, so each merge must refuse even with
  // an empty tile list.
  const std::uint64_t big = std::uint64_t{1} << 40;
  const std::vector<GridTile> none;
  for (auto merge : {0, 1, 2}) {
    auto r = merge == 0   ? merge_centre_crop(none, big, big, 1, 1)
             : merge == 1 ? merge_directional_argmax(none, big, big, 1, 1, 0.0)
                          : merge_smart_stream(none, big, big, 1, 1, 0.0, 928);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "grid allocation size overflows");
  }
  // 2^60 cells exactly is refused, one fewer row is not judged by size.
  EXPECT_FALSE(canvas_size(std::uint64_t{1} << 30, std::uint64_t{1} << 30, 1).ok());
  EXPECT_TRUE(canvas_size((std::uint64_t{1} << 30) - 1, std::uint64_t{1} << 30, 1).ok());
  EXPECT_FALSE(canvas_size(std::uint64_t{1} << 63, 1, 2).ok());
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator aborts instead of failing
  // 2^29 by 2^29 is 2^58 cells, under the 2^60 limit, so it passes the size check and fails at
  // allocation with its own message.
  auto failed = merge_centre_crop(none, std::uint64_t{1} << 29, std::uint64_t{1} << 29, 1, 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "grid allocation failed");
#endif
}

}  // namespace
}  // namespace om::tiling
