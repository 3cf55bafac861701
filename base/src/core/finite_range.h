#pragma once
// The count and the two ends of the finite cells of a little-endian buffer, in one pass. Every
// measure of a grid's value range starts here: the exact legend, the automatic range of an image,
// the first pass of every trimmed one, and the value range of a merged area grid. These are the
// hot loops of large grids, so they run in vector registers (AVX2 or SSE2, chosen at run time),
// and a large buffer is split across the worker pool.
//
// A zero end is always reported as +0.0, whatever the signs of the zeros in the buffer: the result
// depends only on the finite values, never on the path, the split or the thread count. No caller
// tells the zeros apart at an end: the legend ranges and the merged grid's legend add +0.0 to
// every end they report, the colour lookup computes the same index from -0.0 as from +0.0, and the
// order statistics take the widest keys for a zero end.

#include <cstddef>
#include <cstdint>

namespace om {

struct FiniteMinMax {
  std::size_t count = 0;  // finite cells
  double lo = 0.0;        // smallest and largest finite cell, widened; valid when count > 0
  double hi = 0.0;
};

// The loop a pass runs: tests pin one; every path gives the same result. Portable is the plain
// loop, the reference the vector loops are held to.
enum class RangePath : std::uint8_t { Auto, Portable, Sse2, Avx2 };
// Whether the processor runs `path` (Auto and Portable always).
bool range_path_supported(RangePath path);
// The path Auto stands for on this processor.
RangePath widest_range_path();

// `data` holds n little-endian cells; no alignment is required. A path the processor lacks is
// taken as Auto.
FiniteMinMax finite_min_max_f64(const void* data, std::size_t n, RangePath path = RangePath::Auto);
FiniteMinMax finite_min_max_f32(const void* data, std::size_t n, RangePath path = RangePath::Auto);

}  // namespace om
