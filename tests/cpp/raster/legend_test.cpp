/*
 * Checks how a legend's value range is chosen from grid cells: the exact finite min and max, a
 * trimmed 2nd and 98th percentile pair, or a fixed pair from the caller. A full-sort reference is
 * compared bit for bit with the selection-based trimmed_percentiles over random inputs of several
 * shapes and sizes. trimmed_percentiles takes the summary from finite_summary, so the summary is
 * computed first. Further tables pin down empty and non-finite input, collapsed or overflowing
 * percentile ends, signed zeros, refused fixed pairs, and pooling several grids as if their cells
 * were one list.
 */
#include "raster/legend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace om::raster {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The reference: every finite cell, a full sort in total order, then the formula.
std::pair<double, double> sorted_percentiles(const std::vector<double>& cells) {
  std::vector<double> f;
  for (double v : cells)
    if (std::isfinite(v)) f.push_back(v);
  // The reference sorts by the same total_order_key that the selection must agree with bit for
  // bit, including the zeros shape, where -0.0 and 0.0 compare equal under operator<.
  std::sort(f.begin(), f.end(),
            [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  return {percentile_linear(f, 2.0), percentile_linear(f, 98.0)};
}

// Builds n reproducible cells of a named distribution from a seeded generator; an unknown name
// leaves every cell zero.
std::vector<double> cells_of(const char* shape, std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::vector<double> v(n);
  const std::string s = shape;
  for (std::size_t i = 0; i < n; ++i) {
    if (s == "uniform") v[i] = std::uniform_real_distribution<double>(-5, 5)(g);
    if (s == "narrow") v[i] = 1000.0 + std::uniform_real_distribution<double>(0, 1e-9)(g);
    // The 1e300 cell at index 7 exists only when n exceeds 7, and it puts one extreme value among
    // normal ones.
    if (s == "outlier") v[i] = i == 7 ? 1e300 : std::normal_distribution<double>(0, 1)(g);
    if (s == "few") v[i] = double(g() % 3) - 1.0;
    if (s == "zeros") v[i] = (g() & 1) ? 0.0 : -0.0;
    if (s == "mixed") {
      // About three cells in ten are non-finite (one each of NaN, +inf and -inf), and the rest are
      // lognormal with a wide spread.
      const auto k = g() % 10;
      v[i] = k == 0 ? kNaN : k == 1 ? kInf : k == 2 ? -kInf
                                                    : std::lognormal_distribution<double>(0, 3)(g);
    }
  }
  return v;
}

TEST(OrderStatistics, SelectionEqualsFullSort) {
  for (const char* shape : {"uniform", "narrow", "outlier", "few", "zeros", "mixed"}) {
    // Sizes run from a single cell, where both percentiles are that cell, up to 70001 cells.
    for (std::size_t n : {1u, 2u, 3u, 51u, 1000u, 70001u}) {
      const auto cells = cells_of(shape, n, unsigned(n * 31 + 5));
      const DoubleCells src{cells};
      const FiniteSummary s = finite_summary(src);
      // The mixed shape can yield no finite cell at small n, and then there is nothing to compare.
      if (s.count == 0) continue;
      double lo = 0, hi = 0;
      trimmed_percentiles(src, s, lo, hi);
      const auto want = sorted_percentiles(cells);
      // Comparing bits rather than using == catches -0.0 against 0.0.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(lo), std::bit_cast<std::uint64_t>(want.first))
          << shape << " n=" << n;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(hi), std::bit_cast<std::uint64_t>(want.second))
          << shape << " n=" << n;
    }
  }
}

// Builds a mode of the given kind with its other fields left at their defaults.
LegendOutcome measure(std::vector<double> cells, LegendKind kind) {
  return legend_range_of(cells, LegendMode{kind});
}

TEST(LegendRange, EdgeCases) {
  using S = LegendOutcome::State;
  std::vector<double> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(i);
  std::vector<double> spike(99, 0.0);
  spike.push_back(100.0);
  struct Case { const char* name; std::vector<double> cells; LegendKind kind; S state; double lo, hi; };
  // In "collapsed ends", 99 zeros and one 100 give ranks 0.02 * 99 = 1.98 and 0.98 * 99 = 97.02,
  // both between zeros, so both percentiles are 0; the expected range is then the exact 0..100. In
  // "overflowing interpolation" the gap between the two cells, 2e308, exceeds the double range,
  // and the expected ends are the cells themselves.
  const Case cases[] = {
      {"empty exact", {}, LegendKind::Exact, S::NoRange, 0, 0},
      {"empty trimmed", {}, LegendKind::Trimmed, S::NoRange, 0, 0},
      {"no finite", {kNaN, kInf, -kInf}, LegendKind::Trimmed, S::NoRange, 0, 0},
      {"single exact", {kNaN, 4.5}, LegendKind::Exact, S::Range, 4.5, 4.5},
      {"single trimmed", {4.5, -kInf}, LegendKind::Trimmed, S::Range, 4.5, 4.5},
      {"1 to 100 trimmed", hundred, LegendKind::Trimmed, S::Range, 2.98, 98.02},
      {"1 to 100 exact", hundred, LegendKind::Exact, S::Range, 1, 100},
      {"collapsed ends", spike, LegendKind::Trimmed, S::Range, 0, 100},
      {"overflowing interpolation", {-1e308, 1e308}, LegendKind::Trimmed, S::Range, -1e308, 1e308},
  };
  for (const Case& c : cases) {
    const LegendOutcome o = measure(c.cells, c.kind);
    EXPECT_EQ(o.state, c.state) << c.name;
    if (c.state == S::Range) {
      EXPECT_EQ(o.lo, c.lo) << c.name;
      EXPECT_EQ(o.hi, c.hi) << c.name;
    }
  }
}

TEST(LegendRange, NegativeZeroEndsBecomePositive) {
  for (LegendKind k : {LegendKind::Exact, LegendKind::Trimmed}) {
    // Both automatic kinds must return +0.0 at both ends even though one cell is -0.0.
    const LegendOutcome o = measure({-0.0, 0.0}, k);
    EXPECT_FALSE(std::signbit(o.lo));
    EXPECT_FALSE(std::signbit(o.hi));
    EXPECT_EQ(o.lo, 0.0);
  }
  // A fixed pair is returned as given, so its -0.0 keeps its sign.
  const LegendOutcome fixed = legend_range_of({}, LegendMode{LegendKind::Fixed, -0.0, 1.0});
  EXPECT_EQ(fixed.state, LegendOutcome::State::Range);
  EXPECT_TRUE(std::signbit(fixed.lo));
}

TEST(LegendRange, FixedPairs) {
  using S = LegendOutcome::State;
  struct Case { double min, max; S state; };
  // A fixed pair is accepted only if both ends are finite and min is strictly below max; the
  // cells, here a single NaN, play no part.
  const Case cases[] = {{0, 1, S::Range},    {1, 1, S::InvalidFixed},   {0, kNaN, S::InvalidFixed},
                        {2, 1, S::InvalidFixed}, {-kInf, 1, S::InvalidFixed}, {0, kInf, S::InvalidFixed}};
  for (const Case& c : cases) {
    const LegendOutcome o = legend_range_of(std::vector<double>{kNaN}, {LegendKind::Fixed, c.min, c.max});
    EXPECT_EQ(o.state, c.state) << c.min << " " << c.max;
  }
}

TEST(PooledLegend, TrimmedPoolsCellsNotPercentiles) {
  const auto a = cells_of("uniform", 1000, 1);
  auto b = cells_of("outlier", 300, 2);
  // The empty middle grid must neither count nor stop the pooling.
  const std::vector<std::vector<double>> grids = {a, {}, b};
  std::vector<double> all = a;
  all.insert(all.end(), b.begin(), b.end());
  for (LegendKind k : {LegendKind::Exact, LegendKind::Trimmed}) {
    // Trimmed pooling must take percentiles over all cells together, so combining each grid's own
    // percentiles would not match the single-list result.
    const LegendOutcome pooled = pooled_legend_range(grids, LegendMode{k});
    const LegendOutcome one = legend_range_of(all, LegendMode{k});
    EXPECT_EQ(pooled.lo, one.lo);
    EXPECT_EQ(pooled.hi, one.hi);
  }
  // With no grids at all there is no range.
  EXPECT_EQ(pooled_legend_range({}, LegendMode{LegendKind::Trimmed}).state,
            LegendOutcome::State::NoRange);
}

}  // namespace
}  // namespace om::raster
