/*
 * Coalesces byte ranges after a stable sort by offset: each range either widens the last output
 * range, when it starts no more than gap bytes past that range's end, or opens a new one.
 */
#include "fgb_ranges/byte_ranges.h"

#include <algorithm>

namespace om::fgb {

std::vector<ByteRange> merge_byte_ranges(std::vector<ByteRange> ranges, std::uint64_t gap) {
  std::vector<ByteRange> out;
  if (ranges.empty()) return out;
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  auto saturating_add = [](std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; };
  out.push_back(ranges.front());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const ByteRange& r = ranges[i];
    ByteRange& last = out.back();
    const std::uint64_t end = saturating_add(last.offset, last.length);
    if (r.offset <= saturating_add(end, gap)) {
      // Example: last {0,10}, gap 5, next {12,4}: 12 ≤ 15, so the length becomes max(10,16) − 0 =
      // 16.
      last.length = std::max(end, saturating_add(r.offset, r.length)) - last.offset;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

}  // namespace om::fgb
