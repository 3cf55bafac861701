/*
 * Turns a float sample into an RGBA colour taken from a table of `entries` colours. A non-finite
 * sample gets the map's no-data colour. Otherwise a classed map picks the entry from the class
 * number, while a linear map picks it from where the value lies between vmin and vmax. The table
 * colour then takes the map's alpha. default_colormap and table_colormap build maps with the same
 * entry count.
 */
#include "colormap.h"

#include <cmath>

namespace om::raster {

namespace {

std::size_t linear_index(double v, double vmin, double vmax, std::uint64_t n) {
  // Equal ends map every value to entry 0. For example, with n 256 over 0..10, a value of 5 gives
  // t 0.5, h 128 and index 128.
  const double t = (vmin == vmax) ? 0.0 : (v - vmin) / (vmax - vmin);
  // Written so that a NaN t (a NaN or infinite end) falls through both bounds and lands on 0.
  double c = t;
  if (c < 0.0) c = 0.0;
  if (c > 1.0) c = 1.0;
  double h = c * static_cast<double>(n);
  // The top value lands on the last entry: v 10 gives h 256, which becomes 255.
  if (h == static_cast<double>(n)) h = static_cast<double>(n - 1);
  if (!(h >= 0.0)) return 0;
  if (h >= static_cast<double>(n)) return static_cast<std::size_t>(n - 1);
  return static_cast<std::size_t>(h);
}

std::size_t class_index(double v, std::uint64_t s, std::uint64_t c, std::uint64_t n) {
  if (v < 0.0) return 0;
  // A value at or past the class count takes index c below, so the scaling does not apply to it.
  const bool beyond = v >= static_cast<double>(s);
  // v is finite, non-negative and below S here, so the floor fits a signed 64-bit integer.
  std::int64_t l = beyond ? static_cast<std::int64_t>(s) : static_cast<std::int64_t>(std::floor(v));
  if (c > s) {
    if (s != 1) {
      // Spreads classes over more colours. For example, s 5, c 9 and v 3.7 give l 3, ratio 2 and
      // index 6, capped at n - 1.
      const double ratio = static_cast<double>(c - 1) / static_cast<double>(s - 1);
      l = static_cast<std::int64_t>(static_cast<double>(l) * ratio);
    } else if (l == 0) {
      // With a single class, class 0 takes the middle colour: c 9 gives 4.
      l = static_cast<std::int64_t>((c - 1) / 2);
    }
  }
  const std::int64_t m = beyond ? static_cast<std::int64_t>(c) : l;
  if (m < 0) return 0;
  const std::uint64_t um = static_cast<std::uint64_t>(m);
  return static_cast<std::size_t>(um < n - 1 ? um : n - 1);
}

}  // namespace

Rgba colormap_sample(const Colormap& cmap, float value, double vmin, double vmax) {
  const double v = value;
  if (!std::isfinite(v)) return cmap.no_data;
  const std::size_t i = cmap.classed
                            ? class_index(v, cmap.class_count, cmap.colour_count, cmap.entries)
                            : linear_index(v, vmin, vmax, cmap.entries);
  const Rgb& c = cmap.table[i];
  return Rgba{c.r, c.g, c.b, cmap.alpha};
}

Colormap default_colormap() {
  Colormap m;
  m.table = kMagmaRLut;
  // Every index the samplers return is at most entries - 1.
  m.entries = kTableSize;
  m.alpha = 255;
  m.no_data = Rgba{255, 255, 255, 255};
  return m;
}

Colormap table_colormap(const ColourTable& table, std::uint8_t alpha, Rgba no_data) {
  Colormap m;
  m.table = table;
  m.entries = kTableSize;
  m.alpha = alpha;
  m.no_data = no_data;
  return m;
}

}  // namespace om::raster
