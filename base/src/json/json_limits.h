#pragma once
// Limits of the JSON reader, each documented once. Callers override the depth per call
// (`ParseOptions::max_depth`); the size limit is fixed by the 32-bit positions of the document.

#include <cstddef>
#include <cstdint>

namespace om::json {

// Arrays and objects nested deeper than this are refused ("recursion limit exceeded"); the
// outermost value counts as the first level.
inline constexpr std::uint32_t kDefaultMaxDepth = 127;

// The largest document the reader takes: value positions are kept as 32-bit offsets.
inline constexpr std::size_t kMaxDocumentBytes = 0xFFFFFFFFu;

}  // namespace om::json
