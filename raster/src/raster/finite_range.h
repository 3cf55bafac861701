#pragma once
// The count and the two ends of the finite cells of a little-endian buffer, in one pass. This is
// the whole of an exact legend and of the automatic range of an image, and the first pass of
// every trimmed one, so it runs in vector registers where the processor has them.

#include <cstddef>

namespace om::raster {

struct FiniteMinMax {
  std::size_t count = 0;  // finite cells
  double lo = 0.0;        // smallest and largest finite cell (IEEE order: of two zeros of either
  double hi = 0.0;        // sign, either may be reported); valid when count > 0
};

// `data` holds n little-endian cells; no alignment is required.
FiniteMinMax finite_min_max_f64(const void* data, std::size_t n);
FiniteMinMax finite_min_max_f32(const void* data, std::size_t n);

}  // namespace om::raster
