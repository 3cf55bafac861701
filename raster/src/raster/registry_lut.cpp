/*
 * Spreads a registry colour list over 256 entries by piecewise-linear interpolation, one channel
 * at a time, placing the colours at evenly spaced positions on 0..255. percentile_ranks finds
 * which one or two ranks a linear percentile reads, so a caller can select only those order
 * statistics.
 */
#include "raster/registry_lut.h"

#include <algorithm>
#include <array>

namespace om::raster {

ColourTable interpolate_lut_256(std::span<const Rgb> colours) {
  const std::size_t n = colours.size();
  std::array<double, kTableSize> x{};
  // n must be at least 2 here; with three colours the positions are 0, 127.5 and 255. The last
  // position is set to exactly 255.
  const double step = 1.0 / static_cast<double>(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) x[k] = (static_cast<double>(k) * step) * 255.0;
  x[n - 1] = 255.0;

  ColourTable out{};
  for (int channel = 0; channel < 3; ++channel) {
    std::array<double, kTableSize> y{};
    for (std::size_t k = 0; k < n; ++k) {
      const Rgb& c = colours[k];
      const std::uint8_t v = channel == 0 ? c.r : channel == 1 ? c.g : c.b;
      y[k] = static_cast<double>(v) / 255.0;
    }
    std::array<double, kTableSize> lut{};
    lut[0] = y[0];
    lut[kTableSize - 1] = y[n - 1];
    for (std::size_t j = 1; j + 1 < kTableSize; ++j) {
      // Computed as j * (1/255) * 255 rather than as j itself, to keep the reference's order of
      // operations.
      const double xj = (static_cast<double>(j) * (1.0 / 255.0)) * 255.0;
      // First position at or after xj, at least 1 (positions ascend, so a binary search).
      std::size_t i = static_cast<std::size_t>(std::lower_bound(x.begin(), x.begin() + n, xj) -
                                                x.begin());
      // The clamp keeps a segment from i - 1 to i to interpolate along, even at either end of the
      // positions.
      if (i < 1) i = 1;
      if (i > n - 1) i = n - 1;
      lut[j] = (y[i] - y[i - 1]) * ((xj - x[i - 1]) / (x[i] - x[i - 1])) + y[i - 1];
    }
    for (std::size_t j = 0; j < kTableSize; ++j) {
      const double v = std::clamp(lut[j], 0.0, 1.0);
      const double byte = std::clamp(255.0 * v, 0.0, 255.0);
      // The conversion truncates rather than rounds, so 127.9 becomes 127.
      const auto b = static_cast<std::uint8_t>(byte);
      Rgb& c = out[j];
      (channel == 0 ? c.r : channel == 1 ? c.g : c.b) = b;
    }
  }
  return out;
}

std::size_t percentile_ranks(std::size_t n, double p, std::size_t ranks[2]) {
  const double h = static_cast<double>(n - 1);
  const double r = (p / 100.0) * h;
  // With n = 1, h is 0, so r >= h and rank 0 is the only rank. With n = 101 and p = 2, r is 2.0,
  // which gives ranks 2 and 3.
  if (r >= h) {
    ranks[0] = n - 1;
    return 1;
  }
  if (r < 0.0) {
    ranks[0] = 0;
    return 1;
  }
  const auto i = static_cast<std::size_t>(std::floor(r));
  ranks[0] = i;
  ranks[1] = i + 1;
  return 2;
}

}  // namespace om::raster
