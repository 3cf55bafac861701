/*
 * Builds one compact JSON object for a checked daylight view by appending to a single string in a
 * fixed key order: header values, then one entry per per-sensor column, then the groups, rooms,
 * building ids, warnings and chunk. Each column entry is taken from `view.section(role)`. Each
 * group and room entry is taken from `daylight_group_at` and `daylight_room_at`, so the view must
 * already have passed `daylight_view_from_frame`'s checks. Column offsets are pointer differences
 * against `view.frame`, so that span must be the buffer the sections point into.
 */
#include "binary_result/daylight/summary.h"

#include "text/json_float.h"
#include "binary_result/daylight/records.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::result {
namespace {

// Only the dtypes of the nine listed columns need a word. Per `kDaylightDtypes` these are F32, U8,
// F64 and U16, so the default branch serves U8.
std::string_view summary_dtype(binary_frame::SectionDtype d) {
  switch (d) {
    case binary_frame::SectionDtype::F32: return "f32";
    case binary_frame::SectionDtype::F64: return "f64";
    case binary_frame::SectionDtype::U16: return "u16";
    default: return "u8";
  }
}

// Writes `"k":` with no escaping, so it is only given the fixed ASCII names in `kColumns` and
// `kStats`.
void key(std::string& out, std::string_view k) {
  out += '"';
  out += k;
  out += "\":";
}

// An absent value becomes the JSON literal null instead of a number.
void optional_float(std::string& out, const std::optional<double>& v) {
  if (v) text::append_json_float(out, *v);
  else out += "null";
}

}  // namespace

std::string describe_daylight_frame(const DaylightView& view) {
  struct Column {
    std::string_view name;
    std::uint16_t role;
  };
  // Lists only the per-sensor columns, whose counts follow the sensor count; the group, room,
  // warning and building tables are written below as values instead of byte places.
  constexpr Column kColumns[] = {{"df", kDf}, {"df_validity", kDfValidity}, {"x", kX}, {"y", kY},
                                 {"z", kZ},   {"room", kRoom},             {"sc", kSc},
                                 {"df_base", kDfBase}, {"df_raw", kDfRaw}};
  // The order matches the eight doubles stored per room in `kRoomStats`, so `kStats[k]` names
  // `room.stats[k]`.
  constexpr std::string_view kStats[8] = {"mean_df", "median_df",   "min_df",     "max_df",
                                          "area_pct_df_ge_2", "window_area", "floor_area", "irc"};
  std::string out = "{\"schema_version\":";
  text::append_u64(out, view.metadata.schema_version);
  out += ",\"layout\":";
  json::append_json_string(out, daylight_layout_word(view.layout));
  out += ",\"sensor_count\":";
  text::append_u64(out, view.sensor_count());
  out += ",\"legend\":";
  json::append_compact(out, view.metadata.legend);
  out += ",\"sections\":{";
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    if (i) out += ',';
    const binary_frame::FrameSection& s = view.section(kColumns[i].role);
    key(out, kColumns[i].name);
    out += "{\"offset\":";
    // The offset is the section's start address minus the frame's start. For example, a section
    // beginning 96 bytes into the frame is written as 96.
    text::append_u64(out, static_cast<std::uint64_t>(s.bytes.data() - view.frame.data()));
    out += ",\"count\":";
    text::append_u64(out, s.count);
    out += ",\"dtype\":\"";
    out += summary_dtype(s.dtype);
    out += "\"}";
  }
  out += "},\"groups\":[";
  for (std::uint64_t g = 0; g < view.group_count(); ++g) {
    if (g) out += ',';
    const DaylightGroup group = daylight_group_at(view, g);
    out += "{\"key\":";
    json::append_json_string(out, group.key);
    out += ",\"building\":";
    // A building index exists only when the group-building column is non-empty, which the view
    // checks allow only in the buildings layout.
    if (group.building) text::append_u64(out, *group.building);
    else out += "null";
    out += ",\"start\":";
    text::append_u64(out, group.start);
    out += ",\"end\":";
    text::append_u64(out, group.end);
    out += group.rooms ? ",\"rooms\":true" : ",\"rooms\":false";
    out += ",\"room_start\":";
    text::append_u64(out, group.room_start);
    out += ",\"room_end\":";
    text::append_u64(out, group.room_end);
    out += ",\"mean_df\":";
    optional_float(out, group.mean_df);
    out += ",\"mean_df_all\":";
    optional_float(out, group.mean_df_all);
    out += '}';
  }
  out += "],\"rooms\":[";
  for (std::uint64_t r = 0; r < view.room_count(); ++r) {
    if (r) out += ',';
    const DaylightRoom room = daylight_room_at(view, r);
    out += "{\"id\":";
    json::append_json_string(out, room.id);
    out += ",\"name\":";
    json::append_json_string(out, room.name);
    out += ",\"sensors\":";
    text::append_u64(out, room.sensors);
    for (std::size_t k = 0; k < 8; ++k) {
      out += ',';
      key(out, kStats[k]);
      // Stats may be NaN (the checks reject only infinities), and those are written as null by the
      // float rule.
      text::append_json_float(out, room.stats[k]);
    }
    out += '}';
  }
  out += "],\"buildings\":[";
  for (std::size_t b = 0; b < view.building_ids.size(); ++b) {
    if (b) out += ',';
    json::append_json_string(out, view.building_ids[b]);
  }
  out += "],\"warnings\":[";
  for (std::size_t w = 0; w < view.warnings.size(); ++w) {
    if (w) out += ',';
    json::append_json_string(out, view.warnings[w]);
  }
  out += "],\"chunk\":";
  std::optional<DescribedChunk> chunk;
  if (view.metadata.chunk) chunk = DescribedChunk{*view.metadata.chunk};
  // The chunk header, when present, is written with floats in the canonical layout.
  json::append_compact(out, chunk, text::FloatLayout::Canonical);
  out += '}';
  return out;
}

}  // namespace om::result
