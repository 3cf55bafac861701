#pragma once
// A grid of 32-bit floats to a PNG image: sampled under the cap, coloured in bands of rows (large
// bands on the worker pool) and streamed into the encoder, so the full RGBA image is never held.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "raster/colormap.h"
#include "raster/raster_error.h"

namespace om::raster {

// The worker pool as this library sees it: run(n, body) calls body(begin, end) over pieces that
// cover [0, n) exactly once and returns when all are done. The module hands in its process-wide
// pool; the default runs one piece on the calling thread.
class PixelPool {
 public:
  virtual ~PixelPool() = default;
  virtual void run(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body) const {
    body(0, n);
  }
  // Runs a and b side by side when a worker is free; returns when both are done.
  virtual void run_both(const std::function<void()>& a, const std::function<void()>& b) const {
    a();
    b();
  }
};

// Rows are coloured and compressed in bands of about this many pixels (at least one row).
inline constexpr std::size_t kBandPixels = std::size_t{1} << 16;
// Bands at least this large are coloured on the pool (the next band while the encoder compresses
// the current one); smaller ones on the calling thread.
inline constexpr std::size_t kPoolRowPixels = 1024;

// The checks of `grid_to_png` and `render_grid_registry` on their arguments, in the order the
// functions make them.

// A buffer of little-endian f32 cells must hold whole cells.
std::optional<RasterArgError> check_f32_bytes(std::size_t bytes);
// A number of a values list as a cell: rounded to the nearest binary32; beyond its range (after
// rounding) an infinity.
float narrow_to_f32(double d);
// width * height (saturating) must be the value count.
std::optional<RegistryConfigError> check_grid_length(std::uint64_t count, std::uint64_t width,
                                                     std::uint64_t height);
// Both ends of a range or neither.
std::optional<RasterArgError> check_range_pair(bool has_vmin, bool has_vmax);
// The caller's colour table: exactly 256 colours.
Result<ColourTable, RasterArgError> colour_table_256(std::span<const std::array<std::uint8_t, 3>> colours);
// A registry entry given as bytes must be UTF-8.
std::optional<RasterArgError> check_config_utf8(std::string_view text);
// The range of an image without one: the smallest and largest finite value, widened.
Result<std::pair<double, double>, RasterError> auto_range(std::span<const float> values);

// `values` holds exactly width * height cells. The image, or an Encode error.
std::optional<RasterError> render_png(std::span<const float> values, std::uint64_t width,
                                      std::uint64_t height, const Colormap& cmap, double vmin,
                                      double vmax, std::optional<std::uint32_t> cap,
                                      bool reverse_rows, const PixelPool& pool,
                                      std::vector<std::uint8_t>& png);

}  // namespace om::raster
