#pragma once
// The count and the two ends of the finite cells of a little-endian buffer, in one pass. Every
// measure of a grid's value range starts here: the exact legend, the automatic range of an image,
// the first pass of every trimmed one, and the value range of a merged area grid. These are the
// hot loops of large grids, so they run in vector registers where the processor has them.
//
// Of two zeros of either sign, either may be reported as an end: no caller's result depends on
// it. The legend ranges and the merged grid's legend add +0.0 to every end they report, and the
// colour lookup computes the same index from -0.0 as from +0.0.

#include <cstddef>

namespace om {

struct FiniteMinMax {
  std::size_t count = 0;  // finite cells
  double lo = 0.0;        // smallest and largest finite cell, widened; valid when count > 0
  double hi = 0.0;
};

// `data` holds n little-endian cells; no alignment is required.
FiniteMinMax finite_min_max_f64(const void* data, std::size_t n);
FiniteMinMax finite_min_max_f32(const void* data, std::size_t n);

}  // namespace om
