#pragma once
// The host's general entry to a result frame: every check of the container and of its family's
// contract, then the frame's own sections as views, ready to be copied out once the checks have
// passed. What a family decoder builds is dropped as soon as it has passed.
//
//   if (auto r = result::check_result_size(bytes.size(), limits.frame.max_total_bytes); !r) ...
//   auto decoded = result::decode_result_frame(bytes, limits);   // views into `bytes`

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binary_frame/frame_format.h"
#include "core/result.h"

namespace om::result {

struct ResultLimits {
  binary_frame::FrameLimits frame;
  std::uint64_t max_cells;            // grid or surface cells, vector elements
  std::uint64_t max_triangle_values;  // surfaces only
};

struct DecodedResult {
  std::string_view family;       // "numeric-grid", "categorical-grid", "surfaces", "vector"
  std::string_view stored;       // the frame's metadata text
  std::string rebuilt;           // surfaces of schema 2: the metadata in the schema-1 shape
  bool has_rebuilt = false;
  std::vector<binary_frame::FrameSection> sections;  // table order, without padding
  std::string_view metadata_json() const { return has_rebuilt ? rebuilt : stored; }
};

// "frame byte limit exceeded" past `max_total_bytes`: judged before any byte is read.
Status<std::string> check_result_size(std::uint64_t size, std::uint64_t max_total_bytes);

// Refusals are the texts the host sees.
Result<DecodedResult, std::string> decode_result_frame(std::span<const std::uint8_t> bytes,
                                                       const ResultLimits& limits);

// "u8", "u32", "i32", "f32", "f64", "u64", "i16", "f16", "u16".
std::string_view dtype_name(binary_frame::SectionDtype dtype);

// A JSON text as the canonical metadata bytes: members sorted, floats in the canonical layout,
// under the byte and depth limits.
Result<std::string, std::string> canonical_metadata_json(std::string_view text,
                                                         std::uint32_t max_bytes,
                                                         std::uint16_t max_depth);

}  // namespace om::result
