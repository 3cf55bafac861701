#include "raster/grid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/finite_range.h"
#include "raster/encode.h"
#include "raster/resample.h"
#include "text/utf8_check.h"

namespace om::raster {

namespace {

void colour_range(std::uint8_t* pixels, const float* values, std::size_t begin, std::size_t end,
                  const Colormap& cmap, double vmin, double vmax) {
  for (std::size_t i = begin; i < end; ++i) {
    const Rgba p = colormap_sample(cmap, values[i], vmin, vmax);
    std::uint8_t* o = pixels + 4 * i;
    o[0] = p.r;
    o[1] = p.g;
    o[2] = p.b;
    o[3] = p.a;
  }
}

}  // namespace

std::optional<RasterArgError> check_f32_bytes(std::size_t bytes) {
  if (bytes % 4 != 0) return RasterArgError::f32_length();
  return std::nullopt;
}

float narrow_to_f32(double d) {
  // FLT_MAX plus half its unit in the last place: from here on the nearest float is infinite.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

std::optional<RegistryConfigError> check_grid_length(std::uint64_t count, std::uint64_t width,
                                                     std::uint64_t height) {
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(width, height, &cells)) cells = std::numeric_limits<std::uint64_t>::max();
  if (count != cells) return RegistryConfigError::grid_length(count, cells);
  return std::nullopt;
}

std::optional<RasterArgError> check_range_pair(bool has_vmin, bool has_vmax) {
  if (has_vmin != has_vmax) return RasterArgError::range_pair();
  return std::nullopt;
}

Result<ColourTable, RasterArgError> colour_table_256(std::span<const std::array<std::uint8_t, 3>> colours) {
  if (colours.size() != kTableSize) return fail(RasterArgError::colour_count(colours.size()));
  ColourTable t{};
  for (std::size_t i = 0; i < kTableSize; ++i) t[i] = Rgb{colours[i][0], colours[i][1], colours[i][2]};
  return t;
}

std::optional<RasterArgError> check_config_utf8(std::string_view text) {
  if (const auto fault = text::utf8_fault(text))
    return RasterArgError::config_utf8(text::utf8_fault_text(*fault));
  return std::nullopt;
}

Result<std::pair<double, double>, RasterError> auto_range(std::span<const float> values) {
  const FiniteMinMax m = finite_min_max_f32(values.data(), values.size());
  if (!m.count) return fail(RasterError{RasterErrorKind::AutoRangeNoData});
  return std::pair<double, double>{m.lo, m.hi};
}

std::optional<RasterError> render_png(std::span<const float> values, std::uint64_t width,
                                      std::uint64_t height, const Colormap& cmap, double vmin,
                                      double vmax, std::optional<std::uint32_t> cap,
                                      bool reverse_rows, const PixelPool& pool,
                                      std::vector<std::uint8_t>& png) {
  const ResamplePlan plan = nearest_resample_plan(width, height, cap);
  const std::uint64_t w = plan.width, h = plan.height;
  PngStream stream;
  if (auto e = stream.start(w, h)) return RasterError{RasterErrorKind::Encode, *e};

  const auto row_width = static_cast<std::size_t>(w);
  // Rows go through in bands of about kBandPixels: one pool hand-off and one compressor call per
  // band rather than per row, which is where the time went on tall images.
  const std::size_t band_rows =
      static_cast<std::size_t>(std::min<std::uint64_t>(h, std::max<std::size_t>(1, kBandPixels / row_width)));
  const std::uint64_t bands = (h + band_rows - 1) / band_rows;
  const bool pooled = band_rows * row_width >= kPoolRowPixels;
  // A pooled image takes two bands: the next one is coloured while this one is compressed.
  std::vector<std::uint8_t> pixels[2];
  for (std::size_t k = 0; k < (pooled ? 2u : 1u); ++k) pixels[k].resize(4 * row_width * band_rows);

  // Colours output rows [first, first + count) into `out`, pixel index k counted from the band's
  // first pixel; pieces of the band may start and end mid-row.
  auto colour_pixels = [&](std::uint64_t first, std::uint8_t* out, std::size_t begin, std::size_t end) {
    while (begin < end) {
      const std::size_t k = begin / row_width, j0 = begin % row_width;
      const std::size_t j1 = std::min(row_width, j0 + (end - begin));
      // The flip applies to output rows after sampling, so a bottom-up grid and its sampled image
      // flip alike.
      const std::uint64_t i = first + k;
      const std::uint64_t r = reverse_rows ? h - 1 - i : i;
      std::uint8_t* o = out + 4 * (k * row_width);
      if (!plan.sampled()) {
        colour_range(o, values.data() + r * width, j0, j1, cmap, vmin, vmax);
      } else {
        const float* src = values.data() + centre_source(height, r, h) * width;
        for (std::size_t j = j0; j < j1; ++j) {
          const Rgba p = colormap_sample(cmap, src[plan.columns[j]], vmin, vmax);
          std::memcpy(o + 4 * j, &p, 4);
        }
      }
      begin += j1 - j0;
    }
  };
  auto band_size = [&](std::uint64_t b) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(band_rows, h - b * band_rows));
  };
  auto colour_band = [&](std::uint64_t b) {
    const std::size_t n = band_size(b) * row_width;
    std::uint8_t* out = pixels[pooled ? b % 2 : 0].data();
    if (pooled) {
      pool.run(n, [&](std::size_t begin, std::size_t end) { colour_pixels(b * band_rows, out, begin, end); });
    } else {
      colour_pixels(b * band_rows, out, 0, n);
    }
  };

  colour_band(0);
  for (std::uint64_t b = 0; b < bands; ++b) {
    const std::span<const std::uint8_t> current(pixels[pooled ? b % 2 : 0].data(), 4 * row_width * band_size(b));
    std::optional<PngFault> failed;
    if (pooled && b + 1 < bands) {
      // The compressor goes last: the pool runs that one on the calling thread, so the zlib state
      // stays in one core's cache instead of following whichever worker is free.
      pool.run_both([&] { colour_band(b + 1); }, [&] { failed = stream.write_rows(current); });
    } else {
      failed = stream.write_rows(current);
      if (b + 1 < bands) colour_band(b + 1);
    }
    if (failed) return RasterError{RasterErrorKind::Encode, *failed};
  }
  if (auto e = stream.finish()) return RasterError{RasterErrorKind::Encode, *e};
  png = stream.take();
  return std::nullopt;
}

}  // namespace om::raster
