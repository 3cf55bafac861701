#pragma once
// The colour of one cell. Every image path (default table, caller's table, registry entry) ends
// in one `colormap_sample`, so one lookup decides every colour the host sees.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace om::raster {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Red, green, blue, alpha: as one little-endian 32-bit word, red is the low byte.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// The no-data pixel of the default map, and of a caller's table unless it names one.
inline constexpr Rgba kOpaqueWhite{255, 255, 255, 255};

inline constexpr std::size_t kTableSize = 256;
using ColourTable = std::array<Rgb, kTableSize>;

struct Colormap {
  bool classed = false;           // false: linear over (vmin, vmax); true: by class ordinal
  std::uint64_t class_count = 0;  // S, read only when classed
  std::uint64_t colour_count = 0; // C, read only when classed
  ColourTable table{};            // entries at and above `entries` are zero and never read
  std::uint64_t entries = kTableSize;  // N, 1 to 256
  Rgba no_data{};                 // the pixel of a non-finite cell, used unchanged
  std::uint8_t alpha = 255;       // the alpha of every finite cell
};

// The default table: matplotlib's magma reversed ("magma_r"), channels as floor(255 * c).
extern const ColourTable kMagmaRLut;

// The pixel of one cell. No allocation, no failure: it runs once per output pixel on the pool.
namespace detail {

inline std::size_t linear_index(double v, double vmin, double vmax, std::uint64_t n) {
  const double t = (vmin == vmax) ? 0.0 : (v - vmin) / (vmax - vmin);
  // Written so that a NaN t (a NaN or infinite end) falls through both bounds and lands on 0.
  double c = t;
  if (c < 0.0) c = 0.0;
  if (c > 1.0) c = 1.0;
  double h = c * static_cast<double>(n);
  if (h == static_cast<double>(n)) h = static_cast<double>(n - 1);
  if (!(h >= 0.0)) return 0;
  if (h >= static_cast<double>(n)) return static_cast<std::size_t>(n - 1);
  return static_cast<std::size_t>(h);
}

inline std::size_t class_index(double v, std::uint64_t s, std::uint64_t c, std::uint64_t n) {
  if (v < 0.0) return 0;
  const bool beyond = v >= static_cast<double>(s);
  // v is finite, non-negative and below S here, so the floor fits a signed 64-bit integer.
  std::int64_t l = beyond ? static_cast<std::int64_t>(s) : static_cast<std::int64_t>(std::floor(v));
  if (c > s) {
    if (s != 1) {
      const double ratio = static_cast<double>(c - 1) / static_cast<double>(s - 1);
      l = static_cast<std::int64_t>(static_cast<double>(l) * ratio);
    } else if (l == 0) {
      l = static_cast<std::int64_t>((c - 1) / 2);
    }
  }
  const std::int64_t m = beyond ? static_cast<std::int64_t>(c) : l;
  if (m < 0) return 0;
  const std::uint64_t um = static_cast<std::uint64_t>(m);
  return static_cast<std::size_t>(um < n - 1 ? um : n - 1);
}

}  // namespace detail

// Inline: the row loops call it once per pixel.
inline Rgba colormap_sample(const Colormap& cmap, float value, double vmin, double vmax) {
  const double v = value;
  if (!std::isfinite(v)) return cmap.no_data;
  const std::size_t i = cmap.classed
                            ? detail::class_index(v, cmap.class_count, cmap.colour_count, cmap.entries)
                            : detail::linear_index(v, vmin, vmax, cmap.entries);
  const Rgb& c = cmap.table[i];
  return Rgba{c.r, c.g, c.b, cmap.alpha};
}


// The map of `grid_to_png` without a caller's table: alpha and no-data are fixed.
Colormap default_colormap();
// The map of `grid_to_png` with the caller's 256 colours.
Colormap table_colormap(const ColourTable& table, std::uint8_t alpha, Rgba no_data);

}  // namespace om::raster
