#pragma once
// The warnings of a request whose floors were split into sensor ranges. Room warnings of a split
// floor stand in the lists of several chunk parts; the join writes them once, after the floor's
// last chunk part, only for the rooms that hold sensors of the joined floor, followed by the
// floor's free-sensor count, and keeps every other warning once where it first occurs. Both
// joins (worker JSON and frames) build their list here, and find here the planned range of each
// chunk part.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "interior_parts/field_error.h"

namespace om::interior {

struct PartsPlan;

struct RoomLabel {
  std::string name;
  std::string id;
};

// What the join of one range-split floor leaves for the warnings.
struct RangeFloorWarnings {
  std::vector<RoomLabel> all_rooms;
  std::vector<RoomLabel> rooms_with_sensors;
  std::optional<std::string> free_sensor_warning;
};

struct RangeFloorRecord {
  RangeFloorWarnings warnings;
  std::size_t last_part = 0;
};

using ChunkRange = std::pair<std::uint64_t, std::uint64_t>;

// The (start, end) of each given part, which must be a range part of one floor; the first that
// is not is refused "floor {key}: part {key} is not a planned range of this floor".
Result<std::vector<ChunkRange>, FieldError> planned_chunk_ranges(
    const PartsPlan& plan, std::span<const std::size_t> parts, std::string_view floor_key);

// "{n} sensor(s) lie in no room of spatialVolumes: ..."
std::string free_sensor_warning(std::uint64_t free_count);

// The joined list. `owners[p]` is the record of the floor whose chunk part p carries, if any.
std::vector<std::string> merge_range_warnings(
    std::span<const std::vector<std::string>> part_warnings,
    std::span<const std::optional<std::size_t>> owners,
    std::span<const RangeFloorRecord> records);

}  // namespace om::interior
