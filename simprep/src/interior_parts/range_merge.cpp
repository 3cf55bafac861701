/*
 * Joins the chunk texts of one floor, each holding a range of that floor's sensors, into one floor
 * output text. `merge_floor_fast` scans each chunk against a fixed byte layout through
 * `read_chunk` and `read_sensor`. It checks that the chunks agree on floor-wide values and room
 * meta. It also checks that the chunks follow on from 0 in the planned ranges and cover the total.
 * It then computes the floor's irc from the summed sc values, completes df where only df-base was
 * sent and writes the sensors. When room meta is present, it groups sensor values by room id for
 * per-room stats, means and warnings.
 */
#include "interior_parts/range_merge.h"

#include <algorithm>
#include <unordered_map>

#include "interior_parts/byte_scan.h"
#include "interior_parts/join_texts.h"
#include "interior_parts/join_try.h"
#include "interior_parts/range_stats.h"
#include "binary_result/daylight/view.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "text/json_float.h"
#include "text/number_text.h"

namespace om::interior {

namespace {

constexpr std::string_view kOutputOpen = "{\"output\":[";
// The legend values 0 and 100 must appear literally. Any other legend refuses the chunk.
constexpr std::string_view kRangeOpen =
    ",\"min-legend\":0,\"max-legend\":100,\"sensor-range\":{\"start\":";
constexpr std::string_view kRoomKey = ",\"room\":";
constexpr std::string_view kDfKey = ",\"df\":";
constexpr std::string_view kDfRawKey = ",\"df-raw\":";
constexpr std::string_view kDfBaseKey = ",\"df-base\":";
// The shortest sensor a chunk can hold, {"x":0,"y":0,"z":0,"sc":0,"df":0} and its comma: no
// chunk text holds more sensors than its length over this.
constexpr std::size_t kShortestSensor = 34;


// The brace and the first key are two steps, so a blank between them is refused at its own byte;
// only the read-ahead of a chunk's first sensor takes them as one literal.
Status<FieldError> read_sensor(ByteScanner& s, bool rooms, ChunkSensor& out) {
  // Values are kept as number texts pointing into the chunk, not parsed. The order is x, y, z,
  // then room when `rooms` is set, then sc, then either df (with an optional df-raw) or df-base.
  OM_JOIN_CHECK(s.expect("{"));
  OM_JOIN_CHECK(s.expect("\"x\":"));
  OM_JOIN_TRY(x, s.number_text());
  OM_JOIN_CHECK(s.expect(",\"y\":"));
  OM_JOIN_TRY(y, s.number_text());
  OM_JOIN_CHECK(s.expect(",\"z\":"));
  OM_JOIN_TRY(z, s.number_text());
  out.x = x;
  out.y = y;
  out.z = z;
  if (rooms) {
    OM_JOIN_CHECK(s.expect(kRoomKey));
    if (s.at("null")) {
      // A null room is kept as its literal 4 bytes, so the writer copies it unchanged.
      out.room = s.data.substr(s.pos, 4);
      s.pos += 4;
    } else {
      OM_JOIN_TRY(room, s.string_text());
      out.room = room;
    }
  }
  OM_JOIN_CHECK(s.expect(",\"sc\":"));
  OM_JOIN_TRY(sc, s.number_text());
  out.sc = sc;
  if (s.at(kDfKey)) {
    s.pos += kDfKey.size();
    OM_JOIN_TRY(df, s.number_text());
    out.df = df;
    if (s.at(kDfRawKey)) {
      s.pos += kDfRawKey.size();
      OM_JOIN_TRY(raw, s.number_text());
      out.df_raw = raw;
    }
  } else if (s.at(kDfBaseKey)) {
    s.pos += kDfBaseKey.size();
    OM_JOIN_TRY(base, s.number_text());
    out.df_base = base;
  } else {
    return fail(s.refusal(join_text(JoinText::NeitherDf)));
  }
  return s.expect("}");
}

// Whether the sensors of the list at the scanner carry rooms: the first one read ahead.
Result<bool, FieldError> sensors_carry_rooms(ByteScanner s) {
  // An empty list carries no rooms.
  if (s.at("]")) return false;
  OM_JOIN_CHECK(s.expect("{\"x\":"));
  OM_JOIN_CHECK(s.number_text());
  OM_JOIN_CHECK(s.expect(",\"y\":"));
  OM_JOIN_CHECK(s.number_text());
  OM_JOIN_CHECK(s.expect(",\"z\":"));
  OM_JOIN_CHECK(s.number_text());
  return s.at(kRoomKey);
}

Status<FieldError> read_chunk(ByteScanner& s, FloorChunk& c, std::vector<ChunkSensor>& sensors) {
  OM_JOIN_CHECK(s.expect(kOutputOpen));
  OM_JOIN_TRY(rooms, sensors_carry_rooms(s));
  if (s.at("]")) {
    ++s.pos;
  } else {
    for (;;) {
      ChunkSensor sensor;
      OM_JOIN_CHECK(read_sensor(s, rooms, sensor));
      sensors.push_back(sensor);
      if (s.at(",")) {
        ++s.pos;
        // A comma followed directly by "]" ends the list.
        if (s.at("]")) {
          ++s.pos;
          break;
        }
        continue;
      }
      if (s.at("]")) {
        ++s.pos;
        break;
      }
      return fail(s.refusal(join_text(JoinText::AfterSensor)));
    }
  }
  OM_JOIN_CHECK(s.expect(kRangeOpen));
  OM_JOIN_TRY(start, s.u64_value());
  OM_JOIN_CHECK(s.expect(",\"end\":"));
  OM_JOIN_TRY(end, s.u64_value());
  OM_JOIN_CHECK(s.expect(",\"total\":"));
  OM_JOIN_TRY(total, s.u64_value());
  OM_JOIN_CHECK(s.expect("},\"irc-floor-wide\":{\"window-area\":"));
  OM_JOIN_TRY(window_area, s.f64_value());
  OM_JOIN_CHECK(s.expect(",\"floor-area\":"));
  OM_JOIN_TRY(floor_area, s.f64_value());
  OM_JOIN_CHECK(s.expect(",\"rho-avg\":"));
  OM_JOIN_TRY(rho_avg, s.f64_value());
  OM_JOIN_CHECK(s.expect(",\"sum-sc\":"));
  // sum-sc and count are only checked to be numbers. The merge sums sc again from the sensors
  // themselves.
  OM_JOIN_CHECK(s.number_text());
  OM_JOIN_CHECK(s.expect(",\"count\":"));
  OM_JOIN_CHECK(s.number_text());
  OM_JOIN_CHECK(s.expect(",\"free-count\":"));
  OM_JOIN_TRY(free_count, s.u64_value());
  OM_JOIN_CHECK(s.expect("}"));
  // Cleared first, so only a present member sets it.
  c.room_meta.reset();
  if (s.at(",\"room-meta\":")) {
    // 13 is the length of `,"room-meta":`.
    s.pos += 13;
    OM_JOIN_TRY(meta, s.object_text());
    c.room_meta = meta;
  }
  OM_JOIN_CHECK(s.expect("}"));
  c.start = start;
  c.end = end;
  c.total = total;
  c.free_count = free_count;
  c.window_area = window_area;
  c.floor_area = floor_area;
  c.rho_avg = rho_avg;
  return Ok{};
}

// A room text's id: the string unescaped; none for null or a text that does not read.
std::optional<std::string> room_id_of(std::string_view text) {
  // With no backslash, the id is the text without its two quotes: "\"r1\"" gives r1. Escaped texts
  // are parsed in full.
  if (text == "null") return std::nullopt;
  if (text.find('\\') == std::string_view::npos) {
    return std::string(text.substr(1, text.size() - 2));
  }
  auto doc = json::parse(text);
  if (!doc || !doc.value().root().is_string()) return std::nullopt;
  return std::string(doc.value().root().as_string());
}

// A member is copied as canonical compact JSON. A missing member, or a room that is not an object,
// writes null.
void write_member_copy(std::string& out, std::optional<json::Value> room, std::string_view name) {
  std::optional<json::Value> v;
  if (room && room->is_object()) v = room->find(name);
  if (v) {
    json::write_compact(*v, out, text::FloatLayout::Canonical);
  } else {
    out += "null";
  }
}

}  // namespace

// The refusal names the member and quotes the text that failed.
Result<double, FieldError> parse_field_f64(std::string_view text, std::string_view floor_key,
                                           std::string_view member) {
  auto v = scan_f64(text);
  if (!v) {
    return fail(
        floor_error(floor_key, join_text(JoinText::FieldNotNumber, {.t0 = member, .q3 = text})));
  }
  return *v;
}

Result<MergedFloorText, FieldError> merge_floor_fast(std::string_view floor_key,
                                                     std::span<const std::string_view> chunks,
                                                     std::span<const ChunkRange> planned) {
  std::size_t text_bytes = 0;
  for (std::string_view c : chunks) text_bytes += c.size();
  std::vector<ChunkSensor> sensors;
  std::uint64_t covered_end = 0, total = 0, free_sum = 0;
  FloorChunk first, previous;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    ByteScanner s{chunks[i], 0, floor_key};
    FloorChunk c;
    OM_JOIN_CHECK(read_chunk(s, c, sensors));
    // Each chunk must end exactly where its closing brace is read.
    if (s.pos != chunks[i].size()) {
      return fail(floor_error(floor_key, join_text(JoinText::TrailingBytes)));
    }
    // Floor-wide values are compared with exact equality, so any difference in a double refuses.
    if (i > 0 && !(c.window_area == previous.window_area && c.floor_area == previous.floor_area &&
                   c.rho_avg == previous.rho_avg && c.room_meta == previous.room_meta)) {
      return fail(floor_error(floor_key, join_text(JoinText::ChunksDisagree)));
    }
    // The first chunk must start at 0. Chunks [0,50) then [60,100) are refused at the second,
    // since 60 is not the covered end of 50.
    if (c.start != covered_end) {
      return fail(floor_error(floor_key, join_text(JoinText::DoesNotContinue,
                                                   {.n5 = c.start, .n6 = c.end, .n7 = covered_end})));
    }
    if (i == 0) {
      total = c.total;
      // Reserved at the total, but never past what the chunk texts can hold.
      sensors.reserve(std::max<std::size_t>(
          sensors.size(), static_cast<std::size_t>(std::min<std::uint64_t>(total, text_bytes / kShortestSensor))));
    } else if (c.total != total) {
      return fail(floor_error(floor_key,
                              join_text(JoinText::TotalsDiffer, {.n5 = total, .n6 = c.total})));
    }
    // Each chunk is matched to the plan by position, so chunks must come in planned order.
    if (i >= planned.size() || planned[i] != ChunkRange{c.start, c.end}) {
      return fail(
          floor_error(floor_key, join_text(JoinText::NotPlanned, {.n5 = c.start, .n6 = c.end})));
    }
    covered_end = c.end;
    free_sum += c.free_count;
    if (i == 0) first = c;
    previous = c;
  }
  if (covered_end != total) {
    return fail(floor_error(floor_key,
                            join_text(JoinText::RangesCover, {.n5 = covered_end, .n6 = total})));
  }
  // Catches a chunk that claims [0,50) but holds only 49 sensors.
  if (sensors.size() != total) {
    return fail(floor_error(floor_key, join_text(JoinText::Reassembled,
                                                 {.n5 = sensors.size(), .n6 = total})));
  }
  // All chunks carry the same meta by the check above, so the first chunk's meta stands for all.
  const std::optional<std::string_view> room_meta = chunks.empty() ? std::nullopt : first.room_meta;
  json::Document meta_doc;
  std::optional<json::Value> meta;
  if (room_meta) {
    auto doc = json::parse(*room_meta);
    if (!doc) {
      return fail(floor_error(floor_key, join_text(JoinText::RoomMeta, {.t0 = doc.error().message()})));
    }
    meta_doc = std::move(doc).value();
    if (!meta_doc.root().is_object()) {
      // object_text guarantees braces, so a parsed value is an object; kept as a guard.
      return fail(floor_error(floor_key, join_text(JoinText::RoomMeta, {.t0 = "not an object"})));
    }
    meta = meta_doc.root();
  }
  double sum_sc = 0.0;
  for (const ChunkSensor& sensor : sensors) {
    OM_JOIN_TRY(sc, parse_field_f64(sensor.sc, floor_key, "sc"));
    sum_sc += sc;
  }
  const double irc = floor_irc(sum_sc, total, first.window_area, first.floor_area, first.rho_avg);

  // Rooms in id order; each keeps its values.
  std::vector<std::string_view> room_ids;
  std::vector<json::Value> room_values;
  // `emplace` keeps the first position for a repeated key. A later duplicate gets no values and is
  // not written, but it is still listed in `all_rooms`.
  std::unordered_map<std::string_view, std::size_t> room_index;
  if (meta) {
    for (json::Member m : meta->members()) {
      room_index.emplace(m.key, room_ids.size());
      room_ids.push_back(m.key);
      room_values.push_back(m.value);
    }
  }
  std::vector<std::vector<double>> values(room_ids.size());

  MergedFloorText merged;
  std::string& out = merged.text;
  out.reserve(text_bytes + 64);
  out += kOutputOpen;
  double sum_all = 0.0;
  for (std::size_t j = 0; j < sensors.size(); ++j) {
    const ChunkSensor& sensor = sensors[j];
    if (j != 0) out += ',';
    out += "{\"x\":";
    out += sensor.x;
    out += ",\"y\":";
    out += sensor.y;
    out += ",\"z\":";
    out += sensor.z;
    out += kDfKey;
    // `v` feeds the stats and means. It is df-raw when present, else df, else df-base completed
    // with the irc. Only the completed value is written rounded to 4 significant digits, while `v`
    // stays unrounded.
    double v = 0;
    if (sensor.df) {
      out += *sensor.df;
      if (sensor.df_raw) {
        OM_JOIN_TRY(raw, parse_field_f64(*sensor.df_raw, floor_key, "df-raw"));
        v = raw;
      } else {
        OM_JOIN_TRY(df, parse_field_f64(*sensor.df, floor_key, "df"));
        v = df;
      }
    } else {
      OM_JOIN_TRY(base, parse_field_f64(*sensor.df_base, floor_key, "df-base"));
      v = completed_df(base, irc);
      text::append_json_float(out, result::round_significant_4(v));
    }
    // A sensor whose room id is null, unreadable or not in the meta counts toward mean-df-all but
    // toward no room.
    if (meta) {
      out += kRoomKey;
      out += sensor.room ? *sensor.room : std::string_view("null");
      if (sensor.room) {
        if (auto id = room_id_of(*sensor.room)) {
          auto it = room_index.find(*id);
          if (it != room_index.end()) values[it->second].push_back(v);
        }
      }
    }
    out += '}';
    sum_all += v;
  }
  out += "],\"min-legend\":0,\"max-legend\":100";
  // Without room meta, the text ends here with no rooms and no means.
  if (!meta) {
    out += '}';
    return merged;
  }
  double in_room_sum = 0.0;
  std::uint64_t in_room_count = 0;
  for (const std::vector<double>& list : values) {
    for (double v : list) in_room_sum += v;
    in_room_count += list.size();
  }
  out += ",\"rooms\":{";
  bool written = false;
  RangeFloorWarnings& w = merged.warnings;
  // Every room is listed in `all_rooms`, with an empty name when none is a string. Only rooms with
  // sensors are written and listed in `rooms_with_sensors`.
  for (std::size_t r = 0; r < room_ids.size(); ++r) {
    std::string name;
    if (room_values[r].is_object()) {
      if (auto n = room_values[r].find("name"); n && n->is_string()) name = n->as_string();
    }
    w.all_rooms.push_back({name, std::string(room_ids[r])});
    if (values[r].empty()) continue;
    w.rooms_with_sensors.push_back(w.all_rooms.back());
    if (written) out += ',';
    written = true;
    const std::size_t n = values[r].size();
    const RoomStats st = room_stats(values[r]);
    json::append_json_string(out, room_ids[r]);
    out += ":{\"name\":";
    write_member_copy(out, room_values[r], "name");
    out += ",\"sensors\":";
    text::append_u64(out, n);
    // The key order must match the order of `room_stats`' five values.
    constexpr std::string_view kStatKeys[] = {",\"mean-df\":", ",\"median-df\":", ",\"min-df\":",
                                             ",\"max-df\":", ",\"area-pct-df-ge-2\":"};
    for (std::size_t k = 0; k < 5; ++k) {
      out += kStatKeys[k];
      text::append_json_float(out, st.values[k]);
    }
    out += ",\"window-area\":";
    write_member_copy(out, room_values[r], "window-area");
    out += ",\"floor-area\":";
    write_member_copy(out, room_values[r], "floor-area");
    out += ",\"irc\":";
    write_member_copy(out, room_values[r], "irc");
    out += '}';
  }
  out += "},\"mean-df\":";
  // mean-df covers in-room sensors only, and is null when no sensor fell in a room.
  if (in_room_count > 0) {
    text::append_json_float(out, in_room_sum / static_cast<double>(in_room_count));
  } else {
    out += "null";
  }
  out += ",\"mean-df-all\":";
  // Null when the floor has no sensors, which avoids dividing by zero.
  if (!sensors.empty()) {
    text::append_json_float(out, sum_all / static_cast<double>(sensors.size()));
  } else {
    out += "null";
  }
  out += '}';
  // The warning is set only when some chunk reported free sensors.
  if (free_sum > 0) w.free_sensor_warning = free_sensor_warning(free_sum);
  return merged;
}

}  // namespace om::interior
