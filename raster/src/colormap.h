#pragma once
// The colour of one cell. Every image path (default table, caller's table, registry entry) ends
// in one `colormap_sample`, so one lookup decides every colour the host sees.

#include <array>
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
Rgba colormap_sample(const Colormap& cmap, float value, double vmin, double vmax);

// The map of `grid_to_png` without a caller's table: alpha and no-data are fixed.
Colormap default_colormap();
// The map of `grid_to_png` with the caller's 256 colours.
Colormap table_colormap(const ColourTable& table, std::uint8_t alpha, Rgba no_data);

}  // namespace om::raster
