// The triangulator on hostile outlines: small integer coordinates (coincident, collinear and
// crossing edges are common) or raw doubles, with hole starts taken from the input. It must end,
// every index it returns must number an input vertex, and its answer must be that of the former
// whole-ring scans (tests/cpp/tessellate/ear_clip_reference.cpp), index for index.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tessellate/ear_clip.h"
#include "tessellate/ear_clip_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool raw = (data[0] & 1) != 0;
  const std::size_t hole_count = data[1] % 8;
  data += 2;
  size -= 2;
  std::vector<double> xy;
  if (raw) {
    for (std::size_t i = 0; i + 8 <= size && xy.size() < 4096; i += 8) {
      double v;
      std::memcpy(&v, data + i, 8);
      xy.push_back(v);
    }
  } else {
    for (std::size_t i = 0; i < size && xy.size() < 8192; ++i) {
      xy.push_back(static_cast<double>(data[i] % 16));
    }
  }
  if (xy.size() % 2) xy.pop_back();
  const std::size_t count = xy.size() / 2;
  std::vector<std::uint32_t> holes;
  for (std::size_t h = 1; h <= hole_count && count > 0; ++h) {
    holes.push_back(static_cast<std::uint32_t>(count * h / (hole_count + 1)));
  }
  const auto r = om::tessellate::ear_clip(xy, holes);
  const auto reference = om::tessellate::reference::ear_clip(xy, holes);
  if (r.ok() != reference.ok()) std::abort();
  if (!r.ok()) return 0;
  if (r.value() != reference.value()) std::abort();
  if (r.value().size() % 3 != 0) std::abort();
  for (std::uint32_t i : r.value()) {
    if (i >= count) std::abort();
  }
  return 0;
}
