#pragma once
// Order statistics of the finite cells of a grid without sorting it: the trimmed legend and the
// automatic registry range need at most four ranks of millions of cells. A histogram over the
// cells' total-order keys (bucketed over the actual key span, so narrow value ranges still spread)
// names the buckets that hold the wanted ranks; only those buckets' cells are gathered and
// selected. The values are those of a full ascending sort in IEEE total order, in O(n).
//
// A cell source is any object with `for_each(fn)` calling fn(double) for every cell in order; it
// is walked three times.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/finite_range.h"

namespace om::raster {

// Monotone in the IEEE total order over finite doubles (-0.0 below +0.0).
inline std::uint64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) ? ~bits : (bits | (std::uint64_t{1} << 63));
}

inline double from_total_order_key(std::uint64_t key) {
  const std::uint64_t bits = (key >> 63) ? (key & ~(std::uint64_t{1} << 63)) : ~key;
  return std::bit_cast<double>(bits);
}

struct FiniteSummary {
  std::size_t count = 0;
  double min = 0.0;  // smallest and largest finite cell (valid when count > 0); a zero end may
  double max = 0.0;  // carry either sign
};

// A source may offer `finite_min_max()` (a FiniteMinMax of its cells) as a faster first pass.
template <class Source>
FiniteSummary finite_summary(const Source& src) {
  if constexpr (requires { src.finite_min_max(); }) {
    const FiniteMinMax m = src.finite_min_max();
    return FiniteSummary{m.count, m.lo, m.hi};
  }
  std::size_t n = 0;
  std::uint64_t kmin = ~std::uint64_t{0}, kmax = 0;
  src.for_each([&](double v) {
    if (!std::isfinite(v)) return;
    const std::uint64_t k = total_order_key(v);
    ++n;
    kmin = std::min(kmin, k);
    kmax = std::max(kmax, k);
  });
  FiniteSummary s;
  s.count = n;
  if (n) {
    s.min = from_total_order_key(kmin);
    s.max = from_total_order_key(kmax);
  }
  return s;
}

inline constexpr std::size_t kMaxRanks = 4;
inline constexpr unsigned kHistogramBits = 16;

// Writes the finite cell of each rank (0-based in ascending total order, each below
// summary.count) into out[i]. `summary` must describe `src`.
template <class Source>
void select_finite_ranks(const Source& src, const FiniteSummary& summary, const std::size_t* ranks,
                         std::size_t rank_count, double* out) {
  // A zero end may stand for zeros of both signs: take the widest keys.
  const std::uint64_t kmin = total_order_key(summary.min == 0.0 ? -0.0 : summary.min);
  const std::uint64_t span = total_order_key(summary.max == 0.0 ? 0.0 : summary.max) - kmin;
  unsigned shift = 0;
  while ((span >> shift) >= (std::uint64_t{1} << kHistogramBits)) ++shift;
  const std::size_t buckets = static_cast<std::size_t>(span >> shift) + 1;

  std::vector<std::uint64_t> counts(buckets, 0);
  src.for_each([&](double v) {
    if (!std::isfinite(v)) return;
    ++counts[static_cast<std::size_t>((total_order_key(v) - kmin) >> shift)];
  });

  // Each rank's bucket and its rank inside that bucket.
  std::array<std::size_t, kMaxRanks> bucket_of{}, inner{};
  for (std::size_t r = 0; r < rank_count; ++r) {
    std::uint64_t before = 0;
    std::size_t b = 0;
    while (before + counts[b] <= ranks[r]) before += counts[b++];
    bucket_of[r] = b;
    inner[r] = static_cast<std::size_t>(ranks[r] - before);
  }
  std::array<std::size_t, kMaxRanks> wanted{};
  std::size_t wanted_count = 0;
  for (std::size_t r = 0; r < rank_count; ++r) {
    if (std::find(wanted.begin(), wanted.begin() + wanted_count, bucket_of[r]) ==
        wanted.begin() + wanted_count)
      wanted[wanted_count++] = bucket_of[r];
  }
  std::array<std::vector<std::uint64_t>, kMaxRanks> gathered;
  for (std::size_t w = 0; w < wanted_count; ++w) gathered[w].reserve(counts[wanted[w]]);
  src.for_each([&](double v) {
    if (!std::isfinite(v)) return;
    const std::uint64_t k = total_order_key(v);
    const auto b = static_cast<std::size_t>((k - kmin) >> shift);
    for (std::size_t w = 0; w < wanted_count; ++w) {
      if (wanted[w] == b) {
        gathered[w].push_back(k);
        break;
      }
    }
  });
  for (std::size_t r = 0; r < rank_count; ++r) {
    const std::size_t w = static_cast<std::size_t>(
        std::find(wanted.begin(), wanted.begin() + wanted_count, bucket_of[r]) - wanted.begin());
    std::vector<std::uint64_t>& keys = gathered[w];
    std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(inner[r]),
                     keys.end());
    out[r] = from_total_order_key(keys[inner[r]]);
  }
}

}  // namespace om::raster
