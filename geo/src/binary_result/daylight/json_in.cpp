/*
 * Reads the worker's daylight JSON into a DaylightJsonResult and passes it to the encoder. The
 * whole document is read once, with full syntax checking, by read_raw_object, which keeps each
 * member's value as a raw slice. Nested objects are then cut by a structural scan that relies on
 * that earlier check, falling back to the full reader when the scan gives up. The root picks a
 * layout, and each group is checked for its key set, legend, room and chunk fields. Its sensor
 * output is read into columns, with room names interned and mapped to room-table rows. The first
 * group fixes the legend for all later groups, and a chunk group sets the result's chunk header.
 */
#include "binary_result/daylight/json_in.h"

#include <cmath>
#include <limits>
#include <optional>

#include "flat_table/growth_safe_table.h"
#include "json/json_limits.h"
#include "json/object_members.h"
#include "json/json_record.h"
#include "text/utf8_valid.h"

namespace om::result {
namespace {

using json::RecordReader;
using Refusal = DaylightJsonRefusal;
using ReaderText = DaylightReaderText;

// Every reader here uses the json library's default nesting limit.
constexpr std::uint32_t kDepth = json::kDefaultMaxDepth;
// Cap on the number of distinct room names in one group's output.
constexpr std::size_t kMaxGroupRooms = 65535;

// A linear scan that returns the first member with the key. The pointer points into members and is
// only valid while members lives.
const std::string_view* find_member(const RawMembers& members, std::string_view key) {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Each column gets one entry per sensor, in output order, with NaN for a missing number. room
// holds an index into strings (the distinct room names in first-seen order), or -1 for a null or
// absent room. room_keys counts sensors that had a room key, null included. chunk_fields counts
// sensors with at least one of sc, df-base or df-raw.
struct OutputColumns {
  std::vector<double> x, y, z, df, sc, df_base, df_raw;
  std::vector<std::int32_t> room;  // interned index, -1 for none
  std::vector<std::string> strings;
  std::uint64_t room_keys = 0, chunk_fields = 0;
};

// The first seven enumerators double as slots in a sensor's value array and follow kKeys' order;
// reordering either one breaks both.
enum class SensorKey : std::uint8_t { X, Y, Z, Df, Sc, DfBase, DfRaw, Room, Unknown };
SensorKey sensor_key(std::string_view k) {
  constexpr std::string_view kKeys[] = {"x", "y", "z", "df", "sc", "df-base", "df-raw", "room"};
  for (std::uint8_t i = 0; i < 8; ++i) {
    if (kKeys[i] == k) return static_cast<SensorKey>(i);
  }
  return SensorKey::Unknown;
}

// The `output` array into columns; the refusal is the reader's message.
Status<std::string> read_output(std::string_view text, OutputColumns& out) {
  // Errors are the RecordReader's own messages, positioned by it; failed takes that error out as a
  // string.
  RecordReader r(text, kDepth);
  flat_table::Map<std::string, std::int32_t> interned;
  auto failed = [&r]() { return fail(r.take_error().message()); };
  const int c = r.peek();
  // A negative peek means the text ended before any value.
  if (c < 0) {
    r.eof_value();
    return failed();
  }
  if (c != '[') {
    r.invalid_type(daylight_reader_text(ReaderText::ExpectOutputArray));
    return failed();
  }
  if (!r.enter()) return failed();
  bool first = true, more = false;
  std::string key, room;
  for (;;) {
    if (!r.next_element(first, more)) return failed();
    if (!more) break;
    const int o = r.peek();
    if (o != '{') {
      if (o < 0) r.eof_value();
      else r.invalid_type(daylight_reader_text(ReaderText::ExpectSensorObject));
      return failed();
    }
    if (!r.enter()) return failed();
    // Seven numeric slots in SensorKey order, NaN until their key appears, so an absent key reads
    // as a missing value.
    double v[7];
    for (double& d : v) d = std::numeric_limits<double>::quiet_NaN();
    bool has_room_key = false, chunk = false;
    std::int32_t room_index = -1;
    bool first_key = true, more_keys = false;
    for (;;) {
      if (!r.next_key(first_key, more_keys, key)) return failed();
      if (!more_keys) break;
      const SensorKey k = sensor_key(key);
      // Unknown keys are refused before the colon is read, so the reader's position points at the
      // key.
      if (k == SensorKey::Unknown) {
        r.field_refused(daylight_reader_message(ReaderText::UnknownSensorKey, key));
        return failed();
      }
      if (!r.colon()) return failed();
      if (k == SensorKey::Room) {
        has_room_key = true;
        const int p = r.peek();
        // A null room still counts as a room key, but it names no room.
        if (p == 'n') {
          if (!r.read_null()) return failed();
          room_index = -1;
          continue;
        }
        if (!json::Reader<std::string>::read(r, room)) return failed();
        auto it = interned.find(room);
        // The first sighting of a name gets the next index in strings. A new name arriving when 65
        // 535 are already interned is refused.
        if (it == interned.end()) {
          if (interned.size() == kMaxGroupRooms) {
            r.fail_here(std::string(daylight_reader_text(ReaderText::TooManyGroupRooms)));
            return failed();
          }
          it = interned.emplace(room, static_cast<std::int32_t>(out.strings.size())).first;
          out.strings.push_back(room);
        }
        room_index = it->second;
        continue;
      }
      const auto slot = static_cast<std::size_t>(k);
      if (!json::Reader<double>::read(r, v[slot])) return failed();
      // Any one chunk key marks the sensor, whatever its other keys.
      chunk = chunk || k == SensorKey::Sc || k == SensorKey::DfBase || k == SensorKey::DfRaw;
    }
    if (!r.end_object()) return failed();
    r.leave();
    out.x.push_back(v[0]);
    out.y.push_back(v[1]);
    out.z.push_back(v[2]);
    out.df.push_back(v[3]);
    out.sc.push_back(v[4]);
    out.df_base.push_back(v[5]);
    out.df_raw.push_back(v[6]);
    out.room.push_back(room_index);
    // These tallies are later compared with the sensor count, which tells read_daylight_group
    // whether every sensor or none had the keys.
    out.room_keys += has_room_key;
    out.chunk_fields += chunk;
  }
  if (!r.end_array()) return failed();
  r.leave();
  if (!r.finish()) return failed();
  return Ok{};
}

// One whole text that is an object: `on_value(key)` reads each member's value (the reader
// stands after the colon). A repeated key is refused as "key {} repeats" unless kept.
template <class OnValue>
bool read_unique_members(RecordReader& r, std::string_view expected, OnValue on_value,
                         RepeatedKeys repeats = RepeatedKeys::Refuse) {
  // The callback decides what happens on a repeated key: nullopt keeps it, and a message refuses
  // it with the KeyRepeats text.
  return json::read_object_members(
      r, expected,
      [repeats](const std::string& key) -> std::optional<std::string> {
        if (repeats == RepeatedKeys::Keep) return std::nullopt;
        return daylight_reader_message(ReaderText::KeyRepeats, key);
      },
      on_value);
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}

// Past the string whose opening quote is at i (the text is known to be well-formed).
std::size_t past_string(std::string_view t, std::size_t i) {
  // A backslash skips the next character, so an escaped quote does not end the string. Returns the
  // index just past the closing quote, or the text's end if there is none.
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return t.size();
}

// Past the value that starts at i, in a text already known to be well-formed JSON: brackets are
// counted and strings stepped over, nothing is checked again.
std::size_t past_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return i;
  const char c = t[i];
  if (c == '"') return past_string(t, i);
  if (c == '{' || c == '[') {
    // Both bracket kinds share one depth counter, and strings are stepped over so that brackets
    // inside them don't count. For example, [1,{"a":"]"}] reaches depth 2 and returns to 0 at its
    // last character.
    std::size_t depth = 0;
    while (i < t.size()) {
      const char b = t[i];
      if (b == '"') {
        i = past_string(t, i);
        continue;
      }
      if (b == '{' || b == '[') ++depth;
      if ((b == '}' || b == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !is_ws(t[i])) ++i;
  return i;
}

// The members of an object inside a text whose syntax the root's reading has already checked:
// cut by structure alone. None when the value is not an object, a key has an escape or repeats;
// the full reader then decides, with its own message.
std::optional<RawMembers> cut_checked_object(std::string_view t) {
  std::size_t i = skip_ws(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  RawMembers out;
  i = skip_ws(t, i + 1);
  if (i < t.size() && t[i] == '}') return out;
  // A repeated key makes the scan give up rather than refuse, so the full reader's message is the
  // one reported.
  flat_table::Set<std::string_view> seen;
  while (i < t.size() && t[i] == '"') {
    const std::size_t end = past_string(t, i);
    // The key without its quotes. A key with an escape goes to the full reader, since its raw text
    // differs from the decoded key.
    const std::string_view key = t.substr(i + 1, end - i - 2);
    if (key.find('\\') != std::string_view::npos || !seen.insert(key).second) return std::nullopt;
    i = skip_ws(t, end);
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    i = skip_ws(t, i + 1);
    const std::size_t value_end = past_value(t, i);
    out.emplace_back(std::string(key), t.substr(i, value_end - i));
    i = skip_ws(t, value_end);
    if (i < t.size() && t[i] == ',') {
      i = skip_ws(t, i + 1);
      continue;
    }
    // Only a closing brace followed by nothing but whitespace ends the object; anything else
    // returns none.
    if (i < t.size() && t[i] == '}' && skip_ws(t, i + 1) == t.size()) return out;
    return std::nullopt;
  }
  return std::nullopt;
}

// An object below the root: cut by structure when it can be, else read in full.
Result<RawMembers, std::string> read_inner_object(std::string_view text) {
  // The fast path comes first. When it returns none, read_raw_object either yields the members or
  // gives the error message.
  if (auto cut = cut_checked_object(text)) return std::move(*cut);
  return read_raw_object(text);
}

// A member's value read as a record; a refusal names the member.
template <class T>
Result<T, ResultError> read_record(std::string_view text, std::string_view member) {
  // A typed read failure becomes a Member refusal of the form "{member}: {message}".
  auto r = json::read_typed<T>(text);
  if (!r) return fail(daylight_json_refusal(Refusal::Member, r.error().message(), member));
  return std::move(r).value();
}

ResultError not_an_object(std::string_view message) {
  return daylight_json_refusal(Refusal::NotObject, message);
}

}  // namespace

Result<RawMembers, std::string> read_raw_object(std::string_view text, RepeatedKeys repeats) {
  RecordReader r(text, kDepth);
  RawMembers out;
  // Each value is skipped by the reader, which checks it, and kept as the raw slice from its first
  // character to where the skip ended. The key string is moved into the members.
  const auto on_value = [&](std::string& key) {
    // End of text where a value should be yields the reader's end-of-input error.
    if (r.peek() < 0) return r.eof_value();
    const std::size_t start = r.offset();
    if (!r.skip_value()) return false;
    out.emplace_back(std::move(key), text.substr(start, r.offset() - start));
    return true;
  };
  const bool ok = read_unique_members(r, daylight_reader_text(ReaderText::ExpectObject), on_value,
                                      repeats);
  if (!ok) return fail(r.take_error().message());
  return out;
}

Result<JsonNumber, ResultError> read_legend_number(std::string_view text, std::string_view name) {
  RecordReader r(text, kDepth);
  JsonNumber n;
  // The text must hold one JsonNumber and nothing after it.
  if (!json::Reader<JsonNumber>::read(r, n) || !r.finish()) {
    return fail(daylight_json_refusal(Refusal::Member, r.take_error().message(), name));
  }
  return n;
}

Result<std::vector<std::pair<std::string, RoomJson>>, ResultError> read_room_table(
    std::string_view text) {
  RecordReader r(text, kDepth);
  std::vector<std::pair<std::string, RoomJson>> out;
  // Members map room id to RoomJson and are kept in text order. That order becomes the row order
  // and so sets the room codes.
  const bool ok = read_unique_members(r, json::kExpectMap, [&](std::string& key) {
    RoomJson room;
    if (!json::Reader<RoomJson>::read(r, room)) return false;
    out.emplace_back(std::move(key), std::move(room));
    return true;
  });
  // "rooms" names the table whichever member held it ("rooms" or "room-meta").
  if (!ok) return fail(daylight_json_refusal(Refusal::Member, r.take_error().message(), "rooms"));
  return out;
}

Result<std::optional<double>, ResultError> read_optional_group_number(const RawMembers& members,
                                                                      std::string_view name) {
  const std::string_view* raw = find_member(members, name);
  // An absent member gives an empty optional, not a refusal.
  if (!raw) return std::optional<double>{};
  auto r = json::read_typed<std::optional<double>>(*raw);
  if (!r) return fail(daylight_json_refusal(Refusal::Member, r.error().message(), name));
  return r.value();
}

Status<ResultError> read_daylight_group(DaylightJsonResult& result, std::string key,
                                        std::optional<std::uint32_t> building,
                                        const RawMembers& members) {
  constexpr std::string_view kGroupKeys[] = {"output",  "min-legend", "max-legend",
                                             "sensor-range", "irc-floor-wide", "rooms",
                                             "room-meta", "mean-df", "mean-df-all"};
  // Every member name must be one of the nine group keys; the first other name is refused.
  for (const auto& [k, v] : members) {
    bool known = false;
    for (const std::string_view g : kGroupKeys) known = known || g == k;
    if (!known) return fail(daylight_json_refusal(Refusal::UnknownGroupKey, k));
  }
  const std::string_view* output = find_member(members, "output");
  if (!output) return fail(daylight_json_refusal(Refusal::NoOutput));
  OutputColumns cols;
  // Output is read before the legends, so an output error is reported ahead of a legend error.
  if (auto r = read_output(*output, cols); !r) {
    return fail(daylight_json_refusal(Refusal::Member, r.error(), "output"));
  }
  std::array<JsonNumber, 2> legend;
  constexpr std::string_view kLegend[2] = {"min-legend", "max-legend"};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string_view* raw = find_member(members, kLegend[i]);
    if (!raw) return fail(daylight_json_refusal(i == 0 ? Refusal::NoMinLegend : Refusal::NoMaxLegend));
    auto n = read_legend_number(*raw, kLegend[i]);
    if (!n) return fail(std::move(n).error());
    legend[i] = n.value();
  }
  // The first group read fixes the legend. Every later group must carry the same two numbers, as
  // judged by same_as.
  if (result.groups.empty() && !result.legend_set) {
    result.legend = legend;
    result.legend_set = true;
  } else if (!legend[0].same_as(result.legend[0]) || !legend[1].same_as(result.legend[1])) {
    return fail(daylight_json_refusal(Refusal::DifferentLegends));
  }
  const bool has_rooms = find_member(members, "rooms") != nullptr;
  const bool has_mean = find_member(members, "mean-df") != nullptr;
  const bool has_mean_all = find_member(members, "mean-df-all") != nullptr;
  const bool has_irc = find_member(members, "irc-floor-wide") != nullptr;
  const bool has_meta = find_member(members, "room-meta") != nullptr;
  const std::string_view* range = find_member(members, "sensor-range");
  const bool chunk = range != nullptr;
  // A chunk group (one with sensor-range) needs irc-floor-wide and none of rooms, mean-df or
  // mean-df-all. A final group has neither irc-floor-wide nor room-meta, and has rooms, mean-df
  // and mean-df-all either all together or not at all. So a final group with rooms and mean-df but
  // no mean-df-all is refused.
  const bool mixed = chunk ? (has_rooms || has_mean || has_mean_all || !has_irc)
                           : (has_irc || has_meta ||
                              !((has_rooms && has_mean && has_mean_all) ||
                                (!has_rooms && !has_mean && !has_mean_all)));
  if (mixed) return fail(daylight_json_refusal(Refusal::KeyMix));
  // The room table is room-meta in a chunk group and rooms otherwise; it may be absent in a chunk
  // group.
  const std::string_view* table = find_member(members, chunk ? "room-meta" : "rooms");
  const std::uint64_t n = cols.x.size();
  // Either every sensor or none carries a room key, matching whether there is a table. Ten sensors
  // with a table but only 9 room keys are refused. The same every-or-none rule applies to chunk
  // fields below.
  if (cols.room_keys != (table ? n : 0)) {
    return fail(daylight_json_refusal(Refusal::RoomKey));
  }
  if (cols.chunk_fields != (chunk ? n : 0)) {
    return fail(daylight_json_refusal(Refusal::ChunkKeys));
  }
  if (chunk) {
    auto sr = read_record<SensorRange>(*range, "sensor-range");
    if (!sr) return fail(std::move(sr).error());
    auto irc = read_record<IrcFloorWide>(*find_member(members, "irc-floor-wide"), "irc-floor-wide");
    if (!irc) return fail(std::move(irc).error());
    // The header goes on the result, not on the group. A second chunk group would replace it, but
    // the encoder allows a header only with a single group.
    result.chunk = chunk_of(sr.value(), irc.value());
  }
  DaylightJsonGroup g;
  if (table) {
    auto rows = read_room_table(*table);
    if (!rows) return fail(std::move(rows).error());
    g.rooms.reserve(rows.value().size());
    for (auto& [id, room] : rows.value()) {
      // Final-group rows must state their sensor count. Chunk rows default to 0, which the
      // encoder's meta-row rule requires.
      if (!chunk && !room.sensors) return fail(daylight_json_refusal(Refusal::RoomWithoutSensors));
      RoomRow row;
      row.id = std::move(id);
      row.name = std::move(room.name);
      row.sensors = room.sensors.value_or(0);
      // Statistic slot order is mean, median, min, max, area percentage with df at least 2, window
      // area, floor area, irc. The encoder's meta check reads the first five.
      const std::optional<double>* stats[8] = {&room.mean_df,     &room.median_df,
                                               &room.min_df,      &room.max_df,
                                               &room.area_pct_df_ge_2, &room.window_area,
                                               &room.floor_area,  &room.irc};
      for (std::size_t k = 0; k < 8; ++k) {
        row.stats[k] = stats[k]->value_or(std::numeric_limits<double>::quiet_NaN());
      }
      g.rooms.push_back(std::move(row));
    }
    // Room ids are unique within the table, so the first row with an id is the only one.
    flat_table::Map<std::string_view, std::size_t> row_of;
    row_of.reserve(g.rooms.size());
    for (std::size_t k = 0; k < g.rooms.size(); ++k) row_of.emplace(g.rooms[k].id, k);
    // Maps each interned room name to its row once, so each sensor is looked up by index; -1 marks
    // a name with no row.
    std::vector<std::int64_t> code_of(cols.strings.size(), -1);
    for (std::size_t s = 0; s < cols.strings.size(); ++s) {
      if (const auto it = row_of.find(cols.strings[s]); it != row_of.end()) {
        code_of[s] = static_cast<std::int64_t>(it->second);
      }
    }
    std::vector<std::optional<std::uint16_t>> codes;
    codes.reserve(cols.room.size());
    for (const std::int32_t s : cols.room) {
      // A sensor with no room, or a null one, gets no code.
      if (s < 0) {
        codes.emplace_back();
        continue;
      }
      const std::int64_t row = code_of[static_cast<std::size_t>(s)];
      if (row < 0) return fail(daylight_json_refusal(Refusal::RoomWithoutRow));
      // A row index past 16 bits cannot name a room of a frame: it stays out of range so the
      // encoder refuses the table's size rather than a wrapped code.
      codes.emplace_back(row > 0xFFFE ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(row));
    }
    g.room_codes = std::move(codes);
  }
  auto mean = read_optional_group_number(members, "mean-df");
  if (!mean) return fail(std::move(mean).error());
  auto mean_all = read_optional_group_number(members, "mean-df-all");
  if (!mean_all) return fail(std::move(mean_all).error());
  g.key = std::move(key);
  g.building = building;
  g.x = std::move(cols.x);
  g.y = std::move(cols.y);
  g.z = std::move(cols.z);
  g.df = std::move(cols.df);
  g.df_base = std::move(cols.df_base);
  g.df_raw = std::move(cols.df_raw);
  // sc is set only for chunk groups, and that is what marks a chunk group to the encoder. df-base
  // and df-raw are kept for every group, NaN-filled where absent.
  if (chunk) g.sc = std::move(cols.sc);
  g.mean_df = mean.value();
  g.mean_df_all = mean_all.value();
  result.groups.push_back(std::move(g));
  return Ok{};
}

Status<ResultError> read_daylight_groups(DaylightJsonResult& result, std::string_view text,
                                         std::optional<std::uint32_t> building) {
  // Groups are read and appended in text order, each one before the next, all with the same
  // building.
  auto groups = read_inner_object(text);
  if (!groups) return fail(not_an_object(groups.error()));
  for (auto& [key, raw] : groups.value()) {
    auto members = read_inner_object(raw);
    if (!members) {
      return fail(not_an_object(members.error()));
    }
    if (auto r = read_daylight_group(result, std::move(key), building, members.value()); !r) return r;
  }
  return Ok{};
}

Result<DaylightJsonResult, ResultError> read_daylight_worker_json(std::string_view text) {
  // UTF-8 validity and size are checked before any parsing.
  if (!text::utf8_valid(text)) return fail(daylight_json_refusal(Refusal::NotUtf8));
  if (text.size() > json::kMaxDocumentBytes) {
    return fail(daylight_json_refusal(Refusal::DocumentTooLarge));
  }
  // This full read checks the syntax of the whole document, which is what lets nested objects be
  // cut by structure later.
  auto root = read_raw_object(text);
  if (!root) return fail(not_an_object(root.error()));
  const RawMembers& members = root.value();
  DaylightJsonResult result;
  // The layout member is the first of these present; none makes the root one single group.
  constexpr DaylightLayout kRootLayouts[3] = {DaylightLayout::Floors, DaylightLayout::Buildings,
                                              DaylightLayout::Surfaces};
  std::optional<std::string_view> layout;
  // Floors, buildings and surfaces are tried in that order.
  for (std::size_t i = 0; i < 3 && !layout; ++i) {
    const std::string_view word = daylight_layout_word(kRootLayouts[i]);
    if (find_member(members, word)) {
      layout = word;
      result.layout = kRootLayouts[i];
    }
  }
  if (layout) {
    // With a layout member present, only it and warnings may appear, so a second layout member is
    // refused as an unknown root key.
    for (const auto& [k, v] : members) {
      if (k != *layout && k != "warnings") {
        return fail(daylight_json_refusal(Refusal::UnknownRootKey, k));
      }
    }
    const std::string_view value = *find_member(members, *layout);
    if (result.layout != DaylightLayout::Buildings) {
      if (auto r = read_daylight_groups(result, value, std::nullopt); !r) return fail(std::move(r).error());
    } else {
      auto buildings = read_inner_object(value);
      if (!buildings) return fail(not_an_object(buildings.error()));
      for (auto& [id, raw] : buildings.value()) {
        auto b = read_inner_object(raw);
        if (!b) return fail(not_an_object(b.error()));
        // Each building must be an object whose only member is the floors word. The building count
        // stays below UINT32_MAX, the value the encoder uses for no building.
        if (b.value().size() != 1 || b.value()[0].first != daylight_layout_word(DaylightLayout::Floors) ||
            result.buildings.size() >= UINT32_MAX) {
          return fail(daylight_json_refusal(Refusal::BuildingNotFloors));
        }
        // A building's index is its position. It is fixed before its groups are read, and the id
        // is pushed after them.
        const auto index = static_cast<std::uint32_t>(result.buildings.size());
        if (auto r = read_daylight_groups(result, b.value()[0].second, index); !r) {
          return fail(std::move(r).error());
        }
        result.buildings.push_back(std::move(id));
      }
    }
  } else {
    // With no layout member, the root itself, minus warnings, is the single group, with an empty
    // key.
    result.layout = DaylightLayout::Single;
    RawMembers group;
    for (const auto& m : members) {
      if (m.first != "warnings") group.push_back(m);
    }
    if (auto r = read_daylight_group(result, std::string(), std::nullopt, group); !r) {
      return fail(std::move(r).error());
    }
  }
  if (const std::string_view* w = find_member(members, "warnings")) {
    // warnings must be an array of strings; it is read last, after all groups.
    auto warnings = json::read_typed<std::vector<std::string>>(*w);
    if (!warnings) {
      return fail(daylight_json_refusal(Refusal::Member, warnings.error().message(), "warnings"));
    }
    result.warnings = std::move(warnings).value();
  }
  return result;
}

Result<RawBuffer, ResultError> daylight_frame_from_worker_json(std::string_view text,
                                                               const binary_frame::FrameLimits& limits) {
  // Any read refusal stops before encoding; the encoder then applies the frame's own rules.
  auto result = read_daylight_worker_json(text);
  if (!result) return fail(std::move(result).error());
  return encode_daylight_frame(result.value(), limits);
}

}  // namespace om::result
