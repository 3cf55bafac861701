/*
 * Checks rect_union_decompose, which takes a flat list of rectangles (four doubles each: west,
 * south, east, north), clips them to a box and returns non-overlapping pieces of their union. It
 * also checks rect_union_slab_tolerance_deg, the tolerance within which nearby edges are joined.
 * Fixed cases give the exact expected pieces, including near-touching edges, NaN and infinite
 * coordinates, and the refusal of lengths that are not a multiple of four. A random test on
 * integer grids checks that the pieces cover every covered cell exactly once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "rect_union/rect_union.h"

namespace om::rect_union {
namespace {

// Unwraps the result; a refusal fails the test and yields no pieces.
std::vector<double> decompose(const std::array<double, 4>& clip, std::vector<double> rects) {
  auto r = rect_union_decompose(clip, rects);
  EXPECT_TRUE(r.ok());
  return r.ok() ? r.value() : std::vector<double>{};
}

struct Case {
  const char* name;
  std::array<double, 4> clip;
  std::vector<double> rects;
  std::vector<double> pieces;
};

TEST(RectUnion, DecompositionsOfTheContract) {
  const Case cases[] = {
      {"empty", {0, 0, 10, 10}, {}, {}},
      {"inside", {0, 0, 10, 10}, {2, 2, 4, 4}, {2, 2, 4, 4}},
      {"clipped", {0, 0, 10, 10}, {-5, 2, 4, 20}, {0, 2, 4, 10}},
      {"side_by_side", {0, 0, 10, 10}, {0, 0, 1, 1, 1, 0, 2, 1}, {0, 0, 2, 1}},
      {"stacked", {0, 0, 10, 10}, {0, 0, 1, 1, 0, 1, 1, 2}, {0, 0, 1, 2}},
      {"l_shape", {0, 0, 10, 10}, {0, 0, 2, 1, 0, 1, 1, 2}, {0, 0, 1, 2, 1, 0, 2, 1}},
      {"thin_next_strip", {0, 0, 2, 2}, {0, 0, 1, 1, 0.5, 0.25, 1.00003, 0.75}, {0, 0, 1.00003, 1}},
      {"thin_previous_slab",
       {-1, -1, 2, 2},
       {0, 0, 1, 1, -0.00003, 0.25, 0.5, 0.75},
       {-0.00003, 0, 1, 1}},
      {"gap_stays_open", {0, 0, 2, 2}, {0, 0, 1, 1, 1.00005, 0, 2, 1}, {0, 0, 1, 1, 1.00005, 0, 2, 1}},
      {"snapped_to_clip",
       {0, 0, 1, 1},
       {0.00002, 0.00001, 0.99999, 0.99998, 0.3, 0.3, 0.6, 0.6000001},
       {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decompose(c.clip, c.rects), c.pieces) << c.name;
  }
}

TEST(RectUnion, Tolerances) {
  // No rectangles give 0. East edges 1 and 1.5 give the 1e-4 cap, while 1 and 1.00002 give their
  // smaller difference. NaN x edges give -inf, and an infinite edge falls back to 1e-4.
  EXPECT_EQ(rect_union_slab_tolerance_deg({}).value(), 0.0);
  const std::vector<double> wide{0, 0, 1, 1, 0, 0, 1.5, 1};
  EXPECT_EQ(rect_union_slab_tolerance_deg(wide).value(), 1e-4);
  const std::vector<double> close{0, 0, 1, 1, 0, 0, 1.00002, 1};
  EXPECT_EQ(rect_union_slab_tolerance_deg(close).value(), 1.00002 - 1.0);
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> all_nan{nan, 0, 1, 1, 0, 0, nan, 1};
  EXPECT_EQ(rect_union_slab_tolerance_deg(all_nan).value(), -inf);
  const std::vector<double> infinite{0, 0, inf, 1, 0, 0, 1, 1};
  EXPECT_EQ(rect_union_slab_tolerance_deg(infinite).value(), 1e-4);
}

TEST(RectUnion, LengthRefusals) {
  const std::array<double, 4> clip = {0, 0, 10, 10};
  const std::vector<double> three{1, 2, 3};
  const char* text = "rectangle buffer length 3 is not a multiple of 4 (west, south, east, north)";
  // Both functions check the length with the same message.
  EXPECT_EQ(rect_union_decompose(clip, three).error().message(), text);
  EXPECT_EQ(rect_union_slab_tolerance_deg(three).error().message(), text);
}

TEST(RectUnion, NanAndInfiniteCoordinatesFollowTheComparisons) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const std::array<double, 4> clip = {0, 0, 10, 10};
  // A NaN west takes the clip's west; a NaN north the clip's north.
  EXPECT_EQ(decompose(clip, {nan, 2, 4, nan}), (std::vector<double>{0, 2, 4, 10}));
  // Infinite edges are cut back to the clip on every side.
  EXPECT_EQ(decompose(clip, {-inf, -inf, inf, inf}), (std::vector<double>{0, 0, 10, 10}));
  // A NaN clip lets the rectangle through unclipped on that side.
  const std::array<double, 4> open_clip = {nan, 0, 10, 10};
  EXPECT_EQ(decompose(open_clip, {-3, 1, 2, 2}), (std::vector<double>{-3, 1, 2, 2}));
}

// Pieces never overlap and their areas add up to the union's: checked on a grid of integer
// rectangles (tolerance 0), where the covered cells are known exactly.
TEST(RectUnion, PiecesPartitionTheUnionOnIntegerGrids) {
  unsigned seed = 12345;
  // A linear congruential generator with a fixed seed, so every trial repeats exactly; the high
  // bits are taken before the modulus.
  auto next = [&seed](int mod) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(mod));
  };
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> rects;
    bool covered[12][12] = {};
    const int n = 1 + next(6);
    for (int i = 0; i < n; ++i) {
      const int w = 1 + next(4);  // equal widths are likelier than not: tolerance may be 0 or 1e-4
      // Rectangles can reach 13, past the 12-wide clip, so the cell marking stops at 12 to match
      // clipping.
      const int x = next(10), y = next(10), h = 1 + next(4);
      rects.insert(rects.end(), {double(x), double(y), double(x + w), double(y + h)});
      for (int cx = x; cx < x + w && cx < 12; ++cx)
        for (int cy = y; cy < y + h && cy < 12; ++cy) covered[cx][cy] = true;
    }
    const std::array<double, 4> clip = {0, 0, 12, 12};
    const std::vector<double> pieces = decompose(clip, rects);
    int hits[12][12] = {};
    for (std::size_t p = 0; p < pieces.size(); p += 4) {
      // Every piece must have positive width and height.
      ASSERT_LT(pieces[p], pieces[p + 2]);
      ASSERT_LT(pieces[p + 1], pieces[p + 3]);
      // Casting edges to int counts cells exactly as long as the pieces keep the integer edges of
      // their inputs.
      for (int cx = int(pieces[p]); cx < int(pieces[p + 2]); ++cx)
        for (int cy = int(pieces[p + 1]); cy < int(pieces[p + 3]); ++cy) ++hits[cx][cy];
    }
    for (int cx = 0; cx < 12; ++cx)
      for (int cy = 0; cy < 12; ++cy) ASSERT_EQ(hits[cx][cy], covered[cx][cy] ? 1 : 0) << trial;
  }
}

}  // namespace
}  // namespace om::rect_union
