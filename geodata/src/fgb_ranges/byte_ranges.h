#pragma once
// Byte ranges of a file (absolute offset, length) and their coalescing on a gap budget.

#include <cstdint>
#include <vector>

namespace om::fgb {

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// Sorted by offset (stable), each range joined to the last output range when it starts within
// `gap` bytes of that range's end (the sum saturating); the output is ascending, free of
// overlaps, and consecutive ranges lie more than `gap` bytes apart.
std::vector<ByteRange> merge_byte_ranges(std::vector<ByteRange> ranges, std::uint64_t gap);

}  // namespace om::fgb
