#pragma once
// The join of part results into one daylight-points frame: each part given as a frame (read in
// place) or as the worker's JSON (converted first); whole floors copied group by group, range-
// split floors joined from their chunks (interior_parts/range_merge_binary.h), the warnings
// joined as the JSON join joins them, one new frame encoded.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "binary_result/daylight/view.h"
#include "core/raw_buffer.h"
#include "core/result.h"
#include "interior_parts/field_error.h"
#include "interior_parts/plan.h"
#include "interior_parts/range_merge_binary.h"

namespace om::interior {

// The frame of the single request, from one result per plan part.
Result<RawBuffer, FieldError> daylight_merge_binary(const PartsPlan& plan,
                                                    std::span<const std::span<const std::uint8_t>> parts);

Result<RawBuffer, FieldError> merge_parts_binary(const PartsPlan& plan,
                                                 std::span<const result::DaylightView> views,
                                                 const std::array<result::JsonNumber, 2>& legend);
Result<RawBuffer, FieldError> merge_buildings_binary(const PartsPlan& plan,
                                                     std::span<const result::DaylightView> views,
                                                     const std::array<result::JsonNumber, 2>& legend);

// One whole group of a view, `building` absent; a chunk is refused.
Result<MergedGroup, FieldError> copy_whole_group(const result::DaylightView& view, std::uint64_t g);

// Per building of the view, its group indices; refused when they are not the planned floors.
Result<std::vector<std::vector<std::uint64_t>>, FieldError> check_buildings_answer(
    const result::DaylightView& view, std::span<const BuildingFloors> planned,
    std::string_view part_key);

std::vector<std::string> group_keys(const result::DaylightView& view);

Result<RawBuffer, FieldError> encode_merged_frame(result::DaylightLayout layout,
                                                  const std::array<result::JsonNumber, 2>& legend,
                                                  std::vector<std::string> building_ids,
                                                  std::vector<MergedGroup> groups,
                                                  std::vector<std::string> warnings);

}  // namespace om::interior
