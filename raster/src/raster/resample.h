#pragma once
// Nearest-neighbour down-sampling under a cap on the long side: each output pixel reads the
// source cell under its centre. Values are sampled before colouring, so a large grid costs one
// colour lookup per output pixel.

#include <cstdint>
#include <optional>
#include <vector>

namespace om::raster {

// The cap on the long side when the caller names none.
inline constexpr std::uint32_t kDefaultMaxLongAxis = 960;

struct ResamplePlan {
  std::vector<std::uint64_t> columns;  // source column per output column; empty: not sampled
  std::uint64_t source_width = 0;
  std::uint64_t source_height = 0;
  std::uint64_t width = 0;   // output size
  std::uint64_t height = 0;
  bool sampled() const { return !columns.empty(); }
};

// No sampling when a side is 0, the cap is absent or 0, or the long side fits under it. The short
// side scales by cap / long side, rounded half up, at least 1.
ResamplePlan nearest_resample_plan(std::uint64_t w, std::uint64_t h, std::optional<std::uint32_t> cap);

// The source index under the centre of output index i of `out` pixels over `src` cells.
inline std::uint64_t centre_source(std::uint64_t src, std::uint64_t i, std::uint64_t out) {
  // In 128 bits, so that no pair of 64-bit sizes can wrap the product.
  const unsigned __int128 num = static_cast<unsigned __int128>(src) * (2 * i + 1);
  return static_cast<std::uint64_t>(num / (2 * static_cast<unsigned __int128>(out)));
}

}  // namespace om::raster
