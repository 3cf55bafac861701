#pragma once
// The one order in which tile merges visit their tiles: (row, col) ascending as unsigned
// integers, row first; tiles at one position keep their input order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace om::tiling {

// The indices 0 … count − 1 of the tiles in that order. `row_col(i)` gives tile i's position as
// a pair. Stability is the tie-break the merges rely on, so the sort is a stable one.
template <class RowCol>
std::vector<std::size_t> sort_tiles_by_row_col(std::size_t count, RowCol&& row_col) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::pair<std::uint64_t, std::uint64_t>(row_col(a)) <
           std::pair<std::uint64_t, std::uint64_t>(row_col(b));
  });
  return order;
}

}  // namespace om::tiling
