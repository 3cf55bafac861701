#pragma once
// The join of a range-split floor from the worker's JSON chunks: each chunk part answered one
// sensor range of the floor, with the floor-wide terms of the internal reflection and the
// floor's rooms. The chunks are read with the byte scanner, checked against each other and the
// plan, and written as the one floor group the single request would have answered, byte for
// byte: sensors copied as their texts, missing dfs completed, room statistics and floor means
// recomputed (interior_parts/range_stats.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "interior_parts/field_error.h"
#include "interior_parts/range_warnings.h"

namespace om::interior {

// One sensor of a chunk, every member a span of the chunk text.
struct ChunkSensor {
  std::string_view x, y, z, sc;
  std::optional<std::string_view> room;  // `null` or a string with its quotes
  std::optional<std::string_view> df, df_raw, df_base;
};

struct FloorChunk {
  std::vector<ChunkSensor> sensors;
  std::uint64_t start = 0, end = 0, total = 0, free_count = 0;
  double window_area = 0, floor_area = 0, rho_avg = 0;
  std::optional<std::string_view> room_meta;
};

struct MergedFloorText {
  std::string text;
  RangeFloorWarnings warnings;
};

Result<MergedFloorText, FieldError> merge_floor_fast(std::string_view floor_key,
                                                     std::span<const std::string_view> chunks,
                                                     std::span<const ChunkRange> planned);

// A kept number text as a float: "floor {key}: {member} {quoted text} is not a number".
Result<double, FieldError> parse_field_f64(std::string_view text, std::string_view floor_key,
                                           std::string_view member);

}  // namespace om::interior
