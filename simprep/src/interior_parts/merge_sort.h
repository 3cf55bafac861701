#pragma once
// A stable merge sort that moves an element ahead of another only when `less` says it is
// strictly smaller. For a strict weak order it gives exactly the stable sorted order; for an
// order that is none (NaN keys compare false both ways) it still ends, reads only inside the
// range and keeps every element, where std::sort's behaviour would be undefined.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace om::interior {

template <class T, class Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &buffer;
  // Bottom-up: runs of width 1, 2, 4, ... merged from one buffer into the other; no recursion.
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) {
        // The right element goes first only when strictly less: equal (or unordered) elements
        // keep their order.
        if (less((*from)[b], (*from)[a])) {
          (*to)[k++] = (*from)[b++];
        } else {
          (*to)[k++] = (*from)[a++];
        }
      }
      while (a < mid) (*to)[k++] = (*from)[a++];
      while (b < hi) (*to)[k++] = (*from)[b++];
    }
    std::swap(from, to);
  }
  if (from != &items) items = std::move(*from);
}

}  // namespace om::interior
