#pragma once
// The strict check of a frame's metadata: exactly one JSON object, no key twice in any one
// object, no value nested at or beyond the caller's depth, well-formed JSON throughout. One
// forward scan on the JSON reader's own grammar loop; nothing is built or kept.
//
// Depth: the top-level object has depth 0, a value directly inside a container of depth d has
// depth d + 1, and every value (scalar or container) of depth >= max_depth is refused with
// "metadata nesting limit exceeded" before it is read. Independently of that, a container at
// depth 127 or deeper is the reader's "recursion limit exceeded".

#include <cstdint>
#include <string_view>

#include "binary_frame/frame_error.h"
#include "core/result.h"

namespace om::binary_frame {

// MetadataNotStrict carrying the reader's text with " at line {l} column {c}" on refusal.
Status<FrameError> parse_strict_metadata(std::string_view metadata, std::uint16_t max_depth);

}  // namespace om::binary_frame
