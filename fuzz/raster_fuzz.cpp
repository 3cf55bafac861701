// The raster readers over arbitrary bytes. The first byte picks the path:
//   even: a registry entry, "text\0cells" — the entry is read and built into a colour map over
//         the cells (little-endian f32), which render to a PNG of width (byte / 2) % 16 + 1 with a
//         cap of 5; the image must inflate to exactly its rows.
//   odd:  the rest as little-endian f64 cells — the trimmed legend by selected order statistics
//         must equal a full sort in total order followed by the percentile formula.

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "raster/grid.h"
#include "raster/legend.h"
#include "raster/registry_cmap.h"
#include "raster/resample.h"

namespace {

void check_png(const std::vector<std::uint8_t>& png, std::size_t w, std::size_t h) {
  std::vector<std::uint8_t> idat;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t len = std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
                              std::uint32_t(png[at + 2]) << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
      idat.insert(idat.end(), png.begin() + long(at + 8), png.begin() + long(at + 8 + len));
    at += 12 + len;
  }
  if (at != png.size()) std::abort();
  std::vector<std::uint8_t> raw(h * (1 + 4 * w) + 1);
  uLongf n = raw.size();
  if (uncompress(raw.data(), &n, idat.data(), idat.size()) != Z_OK || n != raw.size() - 1)
    std::abort();
}

void registry_path(std::string_view input, std::size_t width) {
  const auto cut = input.find('\0');
  const std::string_view text = input.substr(0, cut);
  std::vector<float> cells;
  if (cut != std::string_view::npos) {
    const std::string_view rest = input.substr(cut + 1);
    cells.resize(rest.size() / 4);
    if (!cells.empty()) std::memcpy(cells.data(), rest.data(), cells.size() * 4);
  }
  cells.resize(cells.size() - cells.size() % width);
  om::raster::VisualConfig config;
  if (om::raster::parse_visual_config(text, config)) return;
  om::raster::RegistryColormap m;
  if (om::raster::registry_colormap(config, cells, m)) return;
  const std::size_t height = cells.size() / width;
  std::vector<std::uint8_t> png;
  const auto e = om::raster::render_png(cells, width, height, m.cmap, m.vmin, m.vmax, 5, true,
                                        om::raster::PixelPool{}, png);
  if (height == 0) {
    if (!e) std::abort();
    return;
  }
  if (e) std::abort();
  const auto plan = om::raster::nearest_resample_plan(width, height, 5);
  check_png(png, plan.width, plan.height);
}

void legend_path(std::string_view input) {
  std::vector<double> cells(input.size() / 8);
  if (!cells.empty()) std::memcpy(cells.data(), input.data(), cells.size() * 8);
  const auto got = om::raster::legend_range_of(cells, {om::raster::LegendKind::Trimmed});
  std::vector<double> f;
  for (double v : cells)
    if (std::isfinite(v)) f.push_back(v);
  if (f.empty()) {
    if (got.state != om::raster::LegendOutcome::State::NoRange) std::abort();
    return;
  }
  std::sort(f.begin(), f.end(), [](double a, double b) {
    return om::raster::total_order_key(a) < om::raster::total_order_key(b);
  });
  double lo = f.front(), hi = f.back();
  const double p_lo = om::raster::percentile_linear(f, 2.0);
  const double p_hi = om::raster::percentile_linear(f, 98.0);
  if (!((p_lo == p_hi && hi > lo) || p_lo > p_hi || !std::isfinite(p_lo) || !std::isfinite(p_hi))) {
    lo = p_lo;
    hi = p_hi;
  }
  if (std::bit_cast<std::uint64_t>(got.lo) != std::bit_cast<std::uint64_t>(lo + 0.0) ||
      std::bit_cast<std::uint64_t>(got.hi) != std::bit_cast<std::uint64_t>(hi + 0.0))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    legend_path(input);
  } else {
    registry_path(input, std::size_t(data[0] / 2) % 16 + 1);
  }
  return 0;
}
