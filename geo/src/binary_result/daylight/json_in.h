#pragma once
// The worker's JSON daylight result read into a daylight frame. No document tree is built: each
// object level is cut into its members' raw texts (syntax checked once), and each member text is
// read again, on its own, when the reader reaches it, straight into its column or record. So the
// positions in the reader's messages count from the start of the value being read.
//
//   auto frame = result::daylight_frame_from_worker_json(text, DAYLIGHT_FRAME_LIMITS);

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binary_result/daylight/daylight_refusal.h"
#include "binary_result/daylight/encode.h"
#include "binary_result/daylight/records.h"
#include "core/raw_buffer.h"
#include "core/result.h"

namespace om::result {

// One object's members in document order: key (unescaped) and the raw text of its value.
using RawMembers = std::vector<std::pair<std::string, std::string_view>>;


Result<RawBuffer, ResultError> daylight_frame_from_worker_json(std::string_view text,
                                                               const binary_frame::FrameLimits& limits);

// The reader without the encoder: the parsed result, or the refusal.
Result<DaylightJsonResult, ResultError> read_daylight_worker_json(std::string_view text);

// Whether a repeated member name is refused or kept as one more member.
enum class RepeatedKeys : std::uint8_t { Refuse, Keep };

// The members of one object, every value checked for its grammar and its strings' UTF-8 but
// not converted; the refusal is the reader's message (with " key {} repeats" for a repeated key
// when they are refused), to be placed after "not an object with unique keys: ".
Result<RawMembers, std::string> read_raw_object(std::string_view text,
                                                RepeatedKeys repeats = RepeatedKeys::Refuse);

Status<ResultError> read_daylight_groups(DaylightJsonResult& result, std::string_view text,
                                         std::optional<std::uint32_t> building);
Status<ResultError> read_daylight_group(DaylightJsonResult& result, std::string key,
                                        std::optional<std::uint32_t> building,
                                        const RawMembers& members);
Result<JsonNumber, ResultError> read_legend_number(std::string_view text, std::string_view name);
Result<std::vector<std::pair<std::string, RoomJson>>, ResultError> read_room_table(
    std::string_view text);
Result<std::optional<double>, ResultError> read_optional_group_number(const RawMembers& members,
                                                                      std::string_view name);

}  // namespace om::result
