/*
 * Turns a float grid into PNG bytes one output row at a time. render_png plans nearest sampling
 * under the cap and starts a PngStream at the planned size. It then compresses each coloured row
 * while the next one is coloured. Every pixel comes from colormap_sample as four RGBA bytes. Rows
 * at least kPoolRowPixels wide are coloured on the pool and overlap compression through two
 * buffers; narrower rows use one buffer on the calling thread.
 */
#include "grid.h"

#include <cmath>
#include <cstring>
#include <string>

#include "encode.h"
#include "finite_range.h"
#include "resample.h"

namespace om::raster {

namespace {

// Pixel i goes to bytes 4i to 4i+3 of pixels, so a piece [begin, end) touches only its own bytes
// and pool pieces never overlap.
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

void colormap_rows(std::span<std::uint8_t> pixels, std::span<const float> values,
                   const Colormap& cmap, double vmin, double vmax, const PixelPool& pool) {
  pool.run(values.size(), [&](std::size_t begin, std::size_t end) {
    colour_range(pixels.data(), values.data(), begin, end, cmap, vmin, vmax);
  });
}

std::optional<std::pair<double, double>> finite_range(std::span<const float> values) {
  const FiniteMinMax m = finite_min_max_f32(values.data(), values.size());
  // No finite cell, including an empty span, gives nullopt rather than a range.
  if (!m.count) return std::nullopt;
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
  if (auto e = stream.start(w, h)) return RasterError{RasterErrorKind::Encode, std::move(*e)};

  const auto row_width = static_cast<std::size_t>(w);
  const bool wide = row_width >= kPoolRowPixels;
  struct RowBuffers {
    std::vector<std::uint8_t> pixels;
    std::vector<float> sampled;
  };
  // Wide rows take two sets of buffers: the next row is coloured while this one is compressed.
  RowBuffers buffers[2];
  for (std::size_t k = 0; k < (wide ? 2u : 1u); ++k) {
    buffers[k].pixels.resize(4 * row_width);
    // sampled is filled only when the plan resamples; otherwise colour_row reads the row straight
    // from values.
    buffers[k].sampled.resize(plan.sampled() ? row_width : 0);
  }
  auto colour_row = [&](std::uint64_t i, RowBuffers& b) {
    // The flip applies to output rows after sampling, so a bottom-up grid and its sampled image
    // flip alike.
    const std::uint64_t r = reverse_rows ? h - 1 - i : i;
    const float* row;
    if (!plan.sampled()) {
      row = values.data() + r * width;
    } else {
      const float* src = values.data() + centre_source(height, r, h) * width;
      for (std::size_t j = 0; j < row_width; ++j) b.sampled[j] = src[plan.columns[j]];
      row = b.sampled.data();
    }
    if (wide) {
      colormap_rows(b.pixels, std::span<const float>(row, row_width), cmap, vmin, vmax, pool);
    } else {
      colour_range(b.pixels.data(), row, 0, row_width, cmap, vmin, vmax);
    }
  };

  // Row 0 is coloured before the loop, so each pass writes row i and prepares row i + 1; with h =
  // 3 and wide rows, rows 0, 1, 2 use buffers 0, 1, 0.
  if (h > 0) colour_row(0, buffers[0]);
  for (std::uint64_t i = 0; i < h; ++i) {
    RowBuffers& current = buffers[wide ? i % 2 : 0];
    std::optional<std::string> failed;
    if (wide && i + 1 < h) {
      // The write reads buffer i % 2 while row i + 1 fills buffer (i + 1) % 2, so the two can run
      // side by side; failed is read only after run_both returns.
      pool.run_both([&] { failed = stream.write_row(current.pixels); },
                    [&] { colour_row(i + 1, buffers[(i + 1) % 2]); });
    } else {
      failed = stream.write_row(current.pixels);
      // With one buffer, the write must finish before row i + 1 overwrites it, which fixes this
      // order.
      if (!wide && i + 1 < h) colour_row(i + 1, buffers[0]);
    }
    if (failed) return RasterError{RasterErrorKind::Encode, std::move(*failed)};
  }
  if (auto e = stream.finish()) return RasterError{RasterErrorKind::Encode, std::move(*e)};
  // png is assigned only here, so any error return leaves it untouched.
  png = stream.take();
  return std::nullopt;
}

}  // namespace om::raster
