#pragma once
// The reader's header read: magic, the 8 to 10 MiB length bound, the verified header table and
// the two numbers every phase needs. Bytes that end inside the magic, the length or the header
// are "failed to fill whole buffer", as for a file read sequentially.

#include <cstdint>
#include <span>

#include "core/result.h"
#include "fgb_ranges/fgb_error.h"
#include "fgb_ranges/fgb_wire.h"

namespace om::fgb {

inline constexpr std::uint16_t kDefaultIndexNodeSize = 16;

struct OpenedHeader {
  const wire::Header* table = nullptr;  // lives in the scratch it was read into
  std::uint64_t header_len = 0;
  std::uint64_t prefix_len = 0;  // magic, length and header: where the index begins
  std::uint64_t features_count = 0;
  std::uint16_t index_node_size = kDefaultIndexNodeSize;
};

Result<OpenedHeader, FgbDecodeError> read_header(std::span<const std::uint8_t> file,
                                                 AlignedScratch& scratch);

// The byte size of the packed R-tree that follows the header: 0 without features or with a
// node size below 2 (no index), else 40 bytes a node; refused when it or the features offset
// would pass 2^64 − 1.
Result<std::uint64_t, FgbDecodeError> packed_index_len(std::uint64_t features_count,
                                                       std::uint16_t node_size,
                                                       std::uint64_t index_offset);

// The index size a decoder skips: as packed_index_len, except that features under a node size
// of 1 are refused (such a file claims an index no writer could have sized).
Result<std::uint64_t, FgbDecodeError> skipped_index_len(const OpenedHeader& header);

}  // namespace om::fgb
