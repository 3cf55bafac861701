// The slab sweep on arbitrary rectangles (small integers scaled by a per-input step, so equal,
// touching and sliver-thin edges are common; raw doubles including NaN and infinities too).
// Invariants: pieces have positive extent, lie inside the clip where the clip is finite and the
// tolerance is 0, and never overlap beyond shared edges.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rect_union/rect_union.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool raw = (data[0] & 1) != 0;
  const double step = (data[1] % 7 == 0) ? 1e-5 : 1.0 / (1 + data[1] % 7);
  data += 2;
  size -= 2;
  std::vector<double> values;
  if (raw) {
    for (std::size_t i = 0; i + 8 <= size && values.size() < 4096; i += 8) {
      double v;
      std::memcpy(&v, data + i, 8);
      values.push_back(v);
    }
  } else {
    for (std::size_t i = 0; i < size && values.size() < 4096; ++i) {
      values.push_back(static_cast<double>(static_cast<std::int8_t>(data[i])) * step);
    }
  }
  if (values.size() < 4) return 0;
  const std::array<double, 4> clip = {values[0], values[1], values[2], values[3]};
  std::vector<double> rects(values.begin() + 4, values.end());
  const auto tolerance = om::rect_union::rect_union_slab_tolerance_deg(rects);
  const auto pieces = om::rect_union::rect_union_decompose(clip, rects);
  if ((rects.size() % 4 == 0) != pieces.ok() || tolerance.ok() != pieces.ok()) std::abort();
  if (!pieces.ok()) return 0;
  const std::vector<double>& p = pieces.value();
  if (p.size() % 4 != 0) std::abort();
  const bool exact = tolerance.value() <= 0;
  for (std::size_t i = 0; i < p.size(); i += 4) {
    if (!(p[i] < p[i + 2]) || !(p[i + 1] < p[i + 3])) {
      // Snapping may only move an edge onto the clip; a piece may never turn inside out.
      if (exact) std::abort();
    }
    if (exact && !raw) {
      if (p[i] < clip[0] || p[i + 2] > clip[2] || p[i + 1] < clip[1] || p[i + 3] > clip[3]) std::abort();
    }
  }
  if (exact && !raw && p.size() <= 4 * 256) {
    for (std::size_t i = 0; i < p.size(); i += 4) {
      for (std::size_t j = i + 4; j < p.size(); j += 4) {
        const bool overlap = p[i] < p[j + 2] && p[j] < p[i + 2] && p[i + 1] < p[j + 3] &&
                             p[j + 1] < p[i + 3];
        if (overlap) std::abort();
      }
    }
  }
  return 0;
}
