#pragma once
// The two numeric routines whose operation order is part of the contract: the interpolated
// 256-entry table of a registry colour list, and the linear percentile of a sorted list. Both
// reproduce the host-side reference byte for byte, so each step is one IEEE double operation in
// the written order (the build forbids contraction into FMA).

#include <cmath>
#include <cstddef>
#include <span>

#include "raster/colormap.h"

namespace om::raster {

// 2 to 256 colours spread evenly over 256 entries, per channel.
ColourTable interpolate_lut_256(std::span<const Rgb> colours);

// Percentile p (0 to 100) of n >= 1 ascending values, where `at(k)` reads the k-th smallest.
// Taking an accessor lets a caller that selected only the order statistics it needs (instead of
// sorting everything) share the one formula.
template <class At>
double percentile_linear_at(std::size_t n, double p, At&& at) {
  const double h = static_cast<double>(n - 1);
  const double r = (p / 100.0) * h;
  if (r >= h) return at(n - 1);
  if (r < 0.0) return at(0);
  const double fi = std::floor(r);
  const double t = r - fi;
  const auto i = static_cast<std::size_t>(fi);
  const double a = at(i);
  const double b = at(i + 1);
  if (t >= 0.5) return b - (1.0 - t) * (b - a);
  return a + t * (b - a);
}

// The ranks percentile p of n values reads: one or two, returned in `ranks`; the count is
// returned. Same branches as percentile_linear_at.
std::size_t percentile_ranks(std::size_t n, double p, std::size_t ranks[2]);

inline double percentile_linear(std::span<const double> sorted, double p) {
  return percentile_linear_at(sorted.size(), p, [&](std::size_t k) { return sorted[k]; });
}

}  // namespace om::raster
