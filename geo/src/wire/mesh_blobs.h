#pragma once
// The two blobs a mesh travels as: `coordinates_bin` (binary32 LE, x y z interleaved, tile-local
// metres) and `indices_bin` (32-bit LE lanes). The packers here produce exactly the bytes the
// mesh content hash digests, so a mesh sent as JSON and the same mesh sent as blobs hash alike.

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bin_encoding/bin_blob.h"
#include "core/raw_buffer.h"
#include "core/result.h"
#include "errors/wire_error.h"

namespace om::wire {

// Tile-local rule: a coordinate is representable when its binary32 narrowing (round to nearest,
// ties to even) is finite and below this magnitude. The test is on the narrowed value, so
// 99999.999 (which narrows to 100000) is refused.
inline constexpr float kTileLocalBound = 100000.0f;
inline bool tile_local(double value) {
  const float f = static_cast<float>(value);
  return std::isfinite(f) && std::fabs(f) < kTileLocalBound;
}

// Producers write only indices below 2^31, so a reader that takes the lane as signed sees the
// same number.
inline constexpr std::uint32_t kPortableIndexBound = 0x80000000u;

// Binary32 LE bytes of the values; CoordinatesLength when the count is not a multiple of 3 (before
// any value is looked at), NotTileLocal with the first unrepresentable value.
Result<std::vector<std::uint8_t>, WireError> pack_coordinates_f32(std::span<const double> values);

// 32-bit LE lanes; IndexBeyondI32 with the first index of 2^31 or more. The count is not checked.
Result<std::vector<std::uint8_t>, WireError> pack_indices_i32(std::span<const std::uint32_t> values);

// The base64 text of the same bytes, narrowed and encoded in one pass with no byte buffer
// between (the text is what `coordinates_bin` and `indices_bin` carry).
Result<std::string, WireError> pack_coordinates_text(std::span<const double> values);
Result<std::string, WireError> pack_indices_text(std::span<const std::uint32_t> values);

// Writes the values without checking them: callers have applied the rules above.
void write_f32_lanes(std::span<const double> values, std::uint8_t* out);
void write_u32_lanes(std::span<const std::uint32_t> values, std::uint8_t* out);

// Reads a coordinate blob (values are not checked when reading) and an index blob (RAW only,
// lanes read as unsigned). PayloadLength when the decoded bytes are not whole lanes.
Result<LaneBuffer<float>, WireError> unpack_coordinates_f32(std::string_view text,
                                                            BinEncoding encoding);
Result<LaneBuffer<std::uint32_t>, WireError> unpack_indices_i32(std::string_view text);

// The number of index lanes a blob holds, from its length and trailing padding alone: no
// character is examined and no size limit applies.
Result<std::uint64_t, WireError> packed_index_count(std::string_view text);

// World coordinates made tile-local: the centroid of the complete triples (a trailing partial
// triple is dropped) and each triple minus it, narrowed to binary32. Never fails; NaN and
// infinities pass through.
struct Recentred {
  std::array<double, 3> centroid;
  std::vector<float> local;
};
Recentred recenter_about_centroid(std::span<const double> values);

}  // namespace om::wire
