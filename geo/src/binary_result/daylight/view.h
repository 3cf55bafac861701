#pragma once
// The daylight-points frame (family 7) and its checked, copy-free view.
//
//   auto view = result::daylight_view_from_frame(bytes, limits);   // borrows `bytes`
//   for (std::uint64_t g = 0; g < view->group_count(); ++g) daylight_group_at(*view, g);
//
// A frame has 26 sections in a fixed order (per-sensor columns, group, room, warning and building
// tables, and the three chunk columns that only a range part fills). Every check runs once when
// the view is built; the accessors then read without checking, their indexes being the caller's
// promise (group below G, room below R, sensor below N).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binary_frame/frame_format.h"
#include "binary_result/daylight/daylight_refusal.h"
#include "binary_result/result_error.h"
#include "core/result.h"
#include "core/word_table.h"
#include "json/json_error.h"

namespace om::result {

enum class DaylightLayout : std::uint8_t { Floors = 0, Buildings = 1, Surfaces = 2, Single = 3 };
// The layout words, case-sensitive; the refusal is the view's detail for any other word.
inline constexpr auto kDaylightLayouts = make_word_table<DaylightLayout>(
    "unknown layout", {{DaylightLayout::Floors, "floors"},
                       {DaylightLayout::Buildings, "buildings"},
                       {DaylightLayout::Surfaces, "surfaces"},
                       {DaylightLayout::Single, "single"}});
std::string_view daylight_layout_word(DaylightLayout layout);
std::optional<DaylightLayout> parse_daylight_layout(std::string_view word);

// A legend number in the kind it was read with, so an integer is written back as an integer.
struct JsonNumber {
  enum class Kind : std::uint8_t { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  static JsonNumber unsigned_int(std::uint64_t v) { return {Kind::U64, v, 0, 0}; }
  // Same kind and value; floats compare numerically (so -0.0 equals 0.0).
  bool same_as(const JsonNumber& o) const;
};
void append_json_number(std::string& out, const JsonNumber& n);

struct DaylightChunk {
  std::uint64_t start = 0, end = 0, total = 0, count = 0, free_count = 0;
  double window_area = 0, floor_area = 0, rho_avg = 0, sum_sc = 0;
};

struct DaylightMetadata {
  std::uint8_t schema_version = 0;
  std::string layout;
  std::uint64_t sensor_count = 0, group_count = 0, room_count = 0, building_count = 0,
                warning_count = 0;
  std::array<JsonNumber, 2> legend{};
  std::optional<DaylightChunk> chunk;
};

Result<DaylightMetadata, json::JsonError> read_daylight_metadata(std::string_view metadata);

inline constexpr std::size_t kDaylightSections = 26;
inline constexpr std::uint16_t kNoRoom = 0xFFFF;
inline constexpr std::uint64_t kMaxDaylightRooms = 65535;

// The section roles, 1-based as in the frame.
enum DaylightRole : std::uint16_t {
  kDf = 1, kDfValidity, kX, kY, kZ, kRoom, kGroupSensorOffsets, kGroupKeyBytes, kGroupKeyOffsets,
  kGroupHasRooms, kGroupMeans, kGroupRoomOffsets, kRoomIdBytes, kRoomIdOffsets, kRoomNameBytes,
  kRoomNameOffsets, kRoomSensors, kRoomStats, kWarningBytes, kWarningOffsets, kGroupBuilding,
  kBuildingIdBytes, kBuildingIdOffsets, kSc, kDfBase, kDfRaw,
};
// The dtype of each role, index role - 1.
extern const std::array<binary_frame::SectionDtype, kDaylightSections> kDaylightDtypes;

struct DaylightView {
  DaylightMetadata metadata;
  DaylightLayout layout = DaylightLayout::Floors;
  std::array<binary_frame::FrameSection, kDaylightSections> sections{};
  std::vector<std::string_view> group_keys, room_ids, room_names, building_ids, warnings;
  std::span<const std::uint8_t> frame;

  const binary_frame::FrameSection& section(std::uint16_t role) const { return sections[role - 1u]; }
  std::uint64_t sensor_count() const { return metadata.sensor_count; }
  std::uint64_t group_count() const { return metadata.group_count; }
  std::uint64_t room_count() const { return metadata.room_count; }
  bool has_chunk() const { return metadata.chunk.has_value(); }
};

struct DaylightGroup {
  std::string_view key;
  std::uint64_t start = 0, end = 0;
  std::uint32_t room_start = 0, room_end = 0;
  bool rooms = false;
  std::optional<double> mean_df, mean_df_all;
  std::optional<std::uint32_t> building;
};

struct DaylightRoom {
  std::string_view id, name;
  std::uint32_t sensors = 0;
  std::array<double, 8> stats{};
};

Result<DaylightView, ResultError> daylight_view_from_frame(std::span<const std::uint8_t> frame,
                                                           const binary_frame::FrameLimits& limits);

// Stages of the view, exposed for the tests and the fuzzer.
Status<ResultError> check_daylight_view(DaylightView& view);
Status<ResultError> read_daylight_strings(const binary_frame::FrameSection& bytes,
                                          const binary_frame::FrameSection& offsets,
                                          std::string_view name,
                                          std::vector<std::string_view>& out);
Status<ResultError> check_daylight_groups(const DaylightView& view);
Status<ResultError> check_daylight_sensors(const DaylightView& view);

DaylightGroup daylight_group_at(const DaylightView& view, std::uint64_t i);
DaylightRoom daylight_room_at(const DaylightView& view, std::uint64_t i);

using DaylightSections = std::array<binary_frame::FrameSection, kDaylightSections>;
double daylight_x_at(const DaylightSections& s, std::uint64_t j);
double daylight_y_at(const DaylightSections& s, std::uint64_t j);
double daylight_z_at(const DaylightSections& s, std::uint64_t j);
std::optional<double> daylight_df_at(const DaylightSections& s, std::uint64_t j);
std::optional<std::uint16_t> daylight_sensor_room_at(const DaylightSections& s, std::uint64_t j);
double daylight_df_base_at(const DaylightSections& s, std::uint64_t j);
double daylight_df_raw_at(const DaylightSections& s, std::uint64_t j);
double daylight_sc_at(const DaylightSections& s, std::uint64_t j);

// x rounded to four significant digits through exact powers of ten only (1e0 to 1e22); zero,
// NaN, infinities and magnitudes the powers cannot reach come back unchanged.
double round_significant_4(double x);

}  // namespace om::result
