#pragma once
// The daylight frame encoder: one fully read result in, the frame bytes out, or the refusal of a
// result the frame cannot carry exactly. Structural rules are judged before anything is
// allocated; the value rules (df precision, finiteness, room codes) while the sections are
// filled in place in the one output buffer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binary_frame/frame_format.h"
#include "binary_result/daylight/view.h"
#include "binary_result/result_error.h"
#include "core/raw_buffer.h"
#include "core/result.h"

namespace om::result {

struct RoomRow {
  std::string id, name;
  std::uint32_t sensors = 0;
  std::array<double, 8> stats{};  // NaN for none
};

struct DaylightJsonGroup {
  std::string key;
  std::optional<std::uint32_t> building;
  std::vector<double> x, y, z, df, df_base, df_raw;  // NaN for a missing value
  std::optional<std::vector<double>> sc;             // a chunk group's column
  std::optional<std::vector<std::optional<std::uint16_t>>> room_codes;
  std::vector<RoomRow> rooms;
  std::optional<double> mean_df, mean_df_all;
};

struct DaylightJsonResult {
  DaylightLayout layout = DaylightLayout::Floors;
  std::array<JsonNumber, 2> legend{JsonNumber::unsigned_int(0), JsonNumber::unsigned_int(100)};
  std::optional<DaylightChunk> chunk;
  std::vector<std::string> buildings;
  std::vector<DaylightJsonGroup> groups;
  std::vector<std::string> warnings;
  bool legend_set = false;  // the reader's: the first group fixes the legend
};

Result<RawBuffer, ResultError> encode_daylight_frame(const DaylightJsonResult& result,
                                                     const binary_frame::FrameLimits& limits);

// The fixed limits of every daylight frame the host converts, reads or writes.
inline constexpr binary_frame::FrameLimits DAYLIGHT_FRAME_LIMITS = {
    std::uint64_t{1} << 32, std::uint64_t{1} << 31, std::uint32_t{1} << 24, 26, 8};

}  // namespace om::result
