#pragma once
// A checked daylight view written back as the worker's JSON text, byte for byte: compact, keys in
// the worker's order, floats in the canonical layout (null for NaN), strings with the standard
// escapes. Each piece appends to one growing buffer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binary_result/daylight/view.h"

namespace om::result {

void write_daylight_group_json(std::string& out, const DaylightView& view,
                               const DaylightGroup& group);
void write_daylight_groups_json(std::string& out, const DaylightView& view, std::uint64_t start,
                                std::uint64_t end);
void write_daylight_warnings_json(std::string& out, const std::vector<std::string_view>& warnings);
void write_daylight_sensor_room_json(std::string& out, const DaylightView& view,
                                     std::uint64_t sensor);

// The whole document: the groups under the layout member (per building for `buildings`, the one
// group's object as the root for `single`), warnings last.
std::string daylight_json_from_view(const DaylightView& view);

}  // namespace om::result
