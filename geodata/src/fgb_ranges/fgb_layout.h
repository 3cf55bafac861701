#pragma once
// Phase 1 of the range read: where a file's header, index and features lie, from its first
// bytes. A prefix too short for the declared header is an answer, not a refusal: the host
// fetches `required_prefix_len` bytes and asks again.

#include <cstdint>
#include <optional>
#include <span>

#include "core/result.h"
#include "fgb_ranges/fgb_error.h"

namespace om::fgb {

struct FgbLayout {
  std::uint64_t header_len = 0;
  std::uint64_t required_prefix_len = 0;
  // All four present exactly when the whole header was given.
  std::optional<std::uint64_t> index_len;
  std::optional<std::uint64_t> features_offset;
  std::optional<std::uint64_t> features_count;
  std::optional<std::uint16_t> index_node_size;
};

Result<FgbLayout, FgbDecodeError> fgb_read_layout(std::span<const std::uint8_t> prefix);

// The layout of a complete header (phases 2 and 3).
struct FgbHeaderFacts {
  std::uint64_t index_offset = 0;  // = required_prefix_len
  std::uint64_t index_len = 0;
  std::uint64_t features_offset = 0;
  std::uint64_t features_count = 0;
  std::uint16_t index_node_size = 0;
};

Result<FgbHeaderFacts, FgbDecodeError> fgb_parse_header(std::span<const std::uint8_t> header);

}  // namespace om::fgb
