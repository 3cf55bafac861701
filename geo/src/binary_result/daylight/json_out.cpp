/*
 * Writes a checked daylight view back as the worker's JSON, appending to one string.
 * daylight_json_from_view opens the root according to the layout and passes ranges of groups to
 * write_daylight_groups_json. That function writes each group's key and then calls
 * write_daylight_group_json, which emits the sensor array, the legend and either the chunk members
 * or the rooms table. Room rows come from write_room_rows, which also closes the object its caller
 * opened. Warnings go inside the root object, so the root stays open until the very end.
 */
#include "binary_result/daylight/json_out.h"

#include <cmath>

#include "text/json_float.h"
#include "binary_result/daylight/records.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::result {
namespace {

// Order matters: final rows write all eight keys, while room-meta rows start at index 5 and so
// write only window-area, floor-area and irc.
constexpr std::string_view kStatKeys[8] = {"mean-df",          "median-df",   "min-df",
                                           "max-df",           "area-pct-df-ge-2",
                                           "window-area",      "floor-area",  "irc"};

void put_float(std::string& out, double v) { text::append_json_float(out, v); }

// The group's room rows as the members of an object already opened, then its closing brace: a
// final group's rows carry the sensor count and all eight statistics, room-meta rows only the
// last three.
void write_room_rows(std::string& out, const DaylightView& view, const DaylightGroup& group,
                     bool final_rows) {
  for (std::uint32_t r = group.room_start; r < group.room_end; ++r) {
    if (r != group.room_start) out += ',';
    const DaylightRoom room = daylight_room_at(view, r);
    json::append_json_string(out, room.id);
    out += ":{\"name\":";
    json::append_json_string(out, room.name);
    if (final_rows) {
      out += ",\"sensors\":";
      text::append_u64(out, room.sensors);
    }
    for (std::size_t k = final_rows ? 0 : 5; k < 8; ++k) {
      out += ",\"";
      out += kStatKeys[k];
      out += "\":";
      put_float(out, room.stats[k]);
    }
    out += '}';
  }
  // This brace closes the "rooms" or "room-meta" object that the caller opened before the call.
  out += '}';
}

}  // namespace

// A sensor with no room code gets "room":null; otherwise the code indexes view.room_ids.
void write_daylight_sensor_room_json(std::string& out, const DaylightView& view,
                                     std::uint64_t sensor) {
  out += ",\"room\":";
  const auto code = daylight_sensor_room_at(view.sections, sensor);
  if (!code) {
    out += "null";
    return;
  }
  json::append_json_string(out, view.room_ids[*code]);
}

void write_daylight_group_json(std::string& out, const DaylightView& view,
                               const DaylightGroup& group) {
  const auto& s = view.sections;
  // The chunk flag picks the sensor shape. Without a chunk it is x, y, z, df, then room. With a
  // chunk it is x, y, z, room, sc, then either df (plus df-raw when that is not NaN) or df-base
  // when df is absent.
  const bool chunk = view.has_chunk();
  out += "{\"output\":[";
  for (std::uint64_t j = group.start; j < group.end; ++j) {
    if (j != group.start) out += ',';
    out += "{\"x\":";
    put_float(out, daylight_x_at(s, j));
    out += ",\"y\":";
    put_float(out, daylight_y_at(s, j));
    out += ",\"z\":";
    put_float(out, daylight_z_at(s, j));
    const auto df = daylight_df_at(s, j);
    if (!chunk) {
      out += ",\"df\":";
      // A missing df still produces a df member: NaN is passed through the same float writer.
      put_float(out, df.value_or(NAN));
      if (group.rooms) write_daylight_sensor_room_json(out, view, j);
    } else {
      if (group.rooms) write_daylight_sensor_room_json(out, view, j);
      out += ",\"sc\":";
      put_float(out, daylight_sc_at(s, j));
      if (df) {
        out += ",\"df\":";
        put_float(out, *df);
        const double raw = daylight_df_raw_at(s, j);
        if (!std::isnan(raw)) {
          out += ",\"df-raw\":";
          put_float(out, raw);
        }
      } else {
        out += ",\"df-base\":";
        put_float(out, daylight_df_base_at(s, j));
      }
    }
    out += '}';
  }
  out += "],\"min-legend\":";
  // Legend numbers keep the kind they were read with (unsigned, signed or float) through
  // append_json_number.
  append_json_number(out, view.metadata.legend[0]);
  out += ",\"max-legend\":";
  append_json_number(out, view.metadata.legend[1]);
  if (chunk) {
    const DaylightChunk& c = *view.metadata.chunk;
    out += ",\"sensor-range\":";
    json::append_compact(out, sensor_range_of(c), text::FloatLayout::Canonical);
    out += ",\"irc-floor-wide\":";
    json::append_compact(out, irc_floor_wide_of(c), text::FloatLayout::Canonical);
    if (group.rooms) {
      out += ",\"room-meta\":{";
      write_room_rows(out, view, group, false);
    }
  } else if (group.rooms) {
    out += ",\"rooms\":{";
    write_room_rows(out, view, group, true);
    // These two members follow the rooms object's closing brace, so they belong to the group
    // object.
    out += ",\"mean-df\":";
    put_float(out, group.mean_df.value_or(NAN));
    out += ",\"mean-df-all\":";
    put_float(out, group.mean_df_all.value_or(NAN));
  }
  out += '}';
}

void write_daylight_groups_json(std::string& out, const DaylightView& view, std::uint64_t start,
                                std::uint64_t end) {
  out += '{';
  for (std::uint64_t i = start; i < end; ++i) {
    if (i > start) out += ',';
    const DaylightGroup g = daylight_group_at(view, i);
    json::append_json_string(out, g.key);
    out += ':';
    write_daylight_group_json(out, view, g);
  }
  out += '}';
}

void write_daylight_warnings_json(std::string& out, const std::vector<std::string_view>& warnings) {
  // With no warnings, the "warnings" member is left out entirely rather than written as an empty
  // array.
  if (warnings.empty()) return;
  out += ",\"warnings\":[";
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (i) out += ',';
    json::append_json_string(out, warnings[i]);
  }
  out += ']';
}

std::string daylight_json_from_view(const DaylightView& view) {
  std::string out;
  // A capacity hint of about 90 bytes per sensor plus 256; the output is the same without it.
  out.reserve(static_cast<std::size_t>(view.sensor_count()) * 90 + 256);
  const std::uint64_t G = view.group_count();
  switch (view.layout) {
    case DaylightLayout::Floors:
    case DaylightLayout::Surfaces:
      out += '{';
      json::append_json_string(out, daylight_layout_word(view.layout));
      out += ':';
      write_daylight_groups_json(out, view, 0, G);
      break;
    case DaylightLayout::Buildings: {
      out += "{\"buildings\":{";
      std::uint64_t g = 0;
      for (std::size_t b = 0; b < view.building_ids.size(); ++b) {
        if (b) out += ',';
        json::append_json_string(out, view.building_ids[b]);
        out += ":{\"floors\":";
        const std::uint64_t start = g;
        while (g < G && daylight_group_at(view, g).building == b) ++g;
        write_daylight_groups_json(out, view, start, g);
        out += '}';
      }
      out += '}';
      break;
    }
    case DaylightLayout::Single:
      write_daylight_group_json(out, view, daylight_group_at(view, 0));
      // Drops the group's closing brace so the warnings land inside this root object; the final
      // brace below closes it again.
      out.pop_back();
      break;
  }
  write_daylight_warnings_json(out, view.warnings);
  out += '}';
  return out;
}

}  // namespace om::result
