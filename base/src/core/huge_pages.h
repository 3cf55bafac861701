#pragma once
// Advice that a large block about to be filled may sit on huge pages. A fresh block costs one
// fault per page when it is first written; with huge pages (as NumPy asks for its own large
// arrays) that is 512 times fewer faults. Advice only: where the system has no such advice or
// refuses it, nothing changes.

#include <cstddef>
#include <vector>

namespace om {

// Blocks below this size are left alone.
inline constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

// Advises the whole pages inside [data, data + size); call it before the block is first written.
void advise_huge_pages(void* data, std::size_t size);

// n copies of `value` in a block advised before it is filled.
template <class T>
std::vector<T> filled_on_huge_pages(std::size_t n, const T& value) {
  std::vector<T> out;
  out.reserve(n);
  advise_huge_pages(out.data(), n * sizeof(T));
  out.assign(n, value);
  return out;
}

}  // namespace om
