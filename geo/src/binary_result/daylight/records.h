#pragma once
// The typed records of daylight JSON, read and written through the same field tables: the frame
// metadata with its chunk header (camelCase keys), the worker's two chunk members "sensor-range"
// and "irc-floor-wide" and its room rows (hyphenated keys, in the worker's order), and the chunk
// header as the frame description shows it (snake_case keys). The chunk's nine fields are thus spelled once per
// format, and every writer of them goes through json/compact_record_writer.h.
//
// Daylight JSON writes its floats in the canonical layout (1e+16), so the writers pass
// text::FloatLayout::Canonical; a chunk header's floats are finite wherever it is written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "binary_result/daylight/legend_reader.h"
#include "binary_result/daylight/view.h"
#include "json/compact_record_writer.h"
#include "json/json_record.h"

namespace om::result {

// The worker's "sensor-range" member of a chunk group.
struct SensorRange {
  std::uint64_t start = 0, end = 0, total = 0;
};
// The worker's "irc-floor-wide" member of a chunk group.
struct IrcFloorWide {
  double window_area = 0, floor_area = 0, rho_avg = 0, sum_sc = 0;
  std::uint64_t count = 0, free_count = 0;
};
// One row of the worker's "rooms" or "room-meta" table, keyed by the room id.
struct RoomJson {
  std::string name;
  std::optional<std::uint32_t> sensors;
  std::optional<double> mean_df, median_df, min_df, max_df, area_pct_df_ge_2, window_area,
      floor_area, irc;
};
// The chunk header under the frame description's keys.
struct DescribedChunk : DaylightChunk {};

inline DaylightChunk chunk_of(const SensorRange& range, const IrcFloorWide& irc) {
  return {range.start,     range.end,      range.total, irc.count,  irc.free_count,
          irc.window_area, irc.floor_area, irc.rho_avg, irc.sum_sc};
}
inline SensorRange sensor_range_of(const DaylightChunk& c) { return {c.start, c.end, c.total}; }
inline IrcFloorWide irc_floor_wide_of(const DaylightChunk& c) {
  return {c.window_area, c.floor_area, c.rho_avg, c.sum_sc, c.count, c.free_count};
}

}  // namespace om::result

namespace om::json {

template <>
struct Record<result::DaylightChunk> : RecordDefaults {
  static constexpr std::string_view name = "DaylightChunk";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{
      field("start", &result::DaylightChunk::start), field("end", &result::DaylightChunk::end),
      field("total", &result::DaylightChunk::total), field("count", &result::DaylightChunk::count),
      field("freeCount", &result::DaylightChunk::free_count),
      field("windowArea", &result::DaylightChunk::window_area),
      field("floorArea", &result::DaylightChunk::floor_area),
      field("rhoAvg", &result::DaylightChunk::rho_avg),
      field("sumSc", &result::DaylightChunk::sum_sc)};
};

template <>
struct Record<result::DaylightMetadata> : RecordDefaults {
  static constexpr std::string_view name = "DaylightMetadata";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &result::DaylightMetadata::schema_version),
      field("layout", &result::DaylightMetadata::layout),
      field("sensorCount", &result::DaylightMetadata::sensor_count),
      field("groupCount", &result::DaylightMetadata::group_count),
      field("roomCount", &result::DaylightMetadata::room_count),
      field("buildingCount", &result::DaylightMetadata::building_count),
      field("warningCount", &result::DaylightMetadata::warning_count),
      field("legend", &result::DaylightMetadata::legend),
      field("chunk", &result::DaylightMetadata::chunk)};
};

template <>
struct Record<result::SensorRange> : RecordDefaults {
  static constexpr std::string_view name = "SensorRange";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{field("start", &result::SensorRange::start),
                                            field("end", &result::SensorRange::end),
                                            field("total", &result::SensorRange::total)};
};

template <>
struct Record<result::IrcFloorWide> : RecordDefaults {
  static constexpr std::string_view name = "IrcFloorWide";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{
      field("window-area", &result::IrcFloorWide::window_area),
      field("floor-area", &result::IrcFloorWide::floor_area),
      field("rho-avg", &result::IrcFloorWide::rho_avg),
      field("sum-sc", &result::IrcFloorWide::sum_sc), field("count", &result::IrcFloorWide::count),
      field("free-count", &result::IrcFloorWide::free_count)};
};

template <>
struct Record<result::RoomJson> : RecordDefaults {
  static constexpr std::string_view name = "RoomJson";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  // The array form names the room and its sensor count; only the statistics may be cut short.
  static constexpr std::size_t array_minimum = 2;
  static constexpr auto fields = std::tuple{
      field("name", &result::RoomJson::name), field("sensors", &result::RoomJson::sensors),
      field("mean-df", &result::RoomJson::mean_df),
      field("median-df", &result::RoomJson::median_df),
      field("min-df", &result::RoomJson::min_df), field("max-df", &result::RoomJson::max_df),
      field("area-pct-df-ge-2", &result::RoomJson::area_pct_df_ge_2),
      field("window-area", &result::RoomJson::window_area),
      field("floor-area", &result::RoomJson::floor_area), field("irc", &result::RoomJson::irc)};
};

// Written only: the description builds it from a checked view.
template <>
struct Record<result::DescribedChunk> : RecordDefaults {
  static constexpr std::string_view name = "DescribedChunk";
  static constexpr auto fields = std::tuple{
      field("start", &result::DescribedChunk::start), field("end", &result::DescribedChunk::end),
      field("total", &result::DescribedChunk::total),
      field("count", &result::DescribedChunk::count),
      field("free_count", &result::DescribedChunk::free_count),
      field("window_area", &result::DescribedChunk::window_area),
      field("floor_area", &result::DescribedChunk::floor_area),
      field("rho_avg", &result::DescribedChunk::rho_avg),
      field("sum_sc", &result::DescribedChunk::sum_sc)};
};

}  // namespace om::json
