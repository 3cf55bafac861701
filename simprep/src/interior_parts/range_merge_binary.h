#pragma once
// The join of a range-split floor from daylight-points frame chunks: the twin of the JSON chunk
// merge (interior_parts/range_merge.h), computing the same values through the same statistics
// kernel (interior_parts/range_stats.h), into the group the frame encoder takes.

#include <span>
#include <string_view>

#include "binary_result/daylight/encode.h"
#include "binary_result/daylight/view.h"
#include "core/result.h"
#include "interior_parts/field_error.h"
#include "interior_parts/range_warnings.h"

namespace om::interior {

// One group of a joined result as the encoder takes it; the chunk columns (sc, df_base, df_raw)
// stay empty and `room_codes` is the room column, indices into `rooms`.
using MergedGroup = result::DaylightJsonGroup;
using result::RoomRow;

struct JoinedRangeFloor {
  MergedGroup group;
  RangeFloorWarnings warnings;
};

// The chunk views of one floor, in chunk order (at least two), against their planned ranges.
Result<JoinedRangeFloor, FieldError> join_range_chunks(
    std::string_view floor_key, std::span<const result::DaylightView* const> chunks,
    std::span<const ChunkRange> planned);

}  // namespace om::interior
