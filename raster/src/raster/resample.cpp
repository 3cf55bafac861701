/*
 * Builds a nearest-neighbour down-sampling plan. The long side shrinks to the cap, and the short
 * side keeps the aspect ratio. Each output column takes its source column from centre_source.
 */
#include "raster/resample.h"

#include <algorithm>

namespace om::raster {

ResamplePlan nearest_resample_plan(std::uint64_t w, std::uint64_t h,
                                   std::optional<std::uint32_t> cap) {
  ResamplePlan plan;
  plan.source_width = w;
  plan.source_height = h;
  plan.width = w;
  plan.height = h;
  const std::uint64_t longest = std::max(w, h);
  // Example: w = 2000, h = 1000, cap 960 gives width 960 and height (1000 + 1000 * 960) / 2000 =
  // 480.
  if (w == 0 || h == 0 || !cap || *cap == 0 || *cap >= longest) return plan;
  const std::uint64_t c = *cap;
  // In 128 bits, so that no pair of 64-bit sizes can wrap the product.
  auto scaled = [&](std::uint64_t side) {
    const unsigned __int128 num = static_cast<unsigned __int128>(longest / 2) +
                                  static_cast<unsigned __int128>(side) * c;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(num / longest));
  };
  if (w < h) {
    plan.height = c;
    plan.width = scaled(w);
  } else {
    plan.width = c;
    plan.height = scaled(h);
  }
  // Only columns are tabled. The early return leaves the table empty, which is what marks a plan
  // as not sampled.
  plan.columns.resize(plan.width);
  for (std::uint64_t i = 0; i < plan.width; ++i) plan.columns[i] = centre_source(w, i, plan.width);
  return plan;
}

}  // namespace om::raster
