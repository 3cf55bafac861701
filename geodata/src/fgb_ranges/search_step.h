#pragma once
// Phase 2 of the range read: one stateless step of the packed R-tree walk. Each step restarts at
// the root, walks as deep as the fetched node bytes allow and answers with the node ranges still
// missing (`need`) or, once none is, the feature ranges whose index boxes meet the box.

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "fgb_ranges/byte_ranges.h"
#include "fgb_ranges/fgb_error.h"
#include "fgb_ranges/packed_rtree.h"

namespace om::fgb {

inline constexpr std::uint64_t kDefaultMergeGapBytes = 262144;
// The first request covers the top levels that fit in this many bytes, whatever the gap budget.
inline constexpr std::uint64_t kFirstRequestBytes = 262144;

// Index bytes the host fetched: borrowed for the step.
struct FetchedNodes {
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> bytes;
};

struct SearchStep {
  std::vector<ByteRange> need;
  std::vector<ByteRange> features;
};

Result<SearchStep, FgbDecodeError> fgb_search_step(std::span<const std::uint8_t> header,
                                                   const Box& bbox, std::uint64_t file_size,
                                                   std::span<const FetchedNodes> fetched,
                                                   std::uint64_t merge_gap_bytes);

}  // namespace om::fgb
