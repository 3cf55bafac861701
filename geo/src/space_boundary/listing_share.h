#pragma once
// The share of listings a spatial index grants its triangles. An index that lists a triangle in
// every cell its box touches grows with the product of the box's spans: one plate as wide as the
// whole plan lists itself in millions of cells. The index lists the triangles whose counts fit a
// budget together; the wider ones are kept once each, on a side list that queries consult by
// cell range.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace om::space_boundary {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// The largest listing count such that every triangle listing at most that many cells fits the
// budget together (all counts of one value go in or out together); the largest u64 when every
// triangle fits. A triangle whose count is above the result goes to the side list.
inline std::uint64_t listing_threshold(std::span<const std::uint64_t> counts, std::uint64_t budget) {
  std::uint64_t total = 0;
  for (const std::uint64_t c : counts) total = saturating_add(total, c);
  if (total <= budget) return std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end());
  total = 0;
  std::uint64_t threshold = 0;
  std::size_t i = 0;
  while (i < sorted.size()) {
    std::size_t j = i;
    std::uint64_t group = 0;
    while (j < sorted.size() && sorted[j] == sorted[i]) group = saturating_add(group, sorted[j++]);
    const std::uint64_t next = saturating_add(total, group);
    if (next > budget) break;
    total = next;
    threshold = sorted[i];
    i = j;
  }
  return threshold;
}

}  // namespace om::space_boundary
