/*
 * Joins the frame chunks of one range-split floor into the single group the encoder takes. The
 * chunks are first checked against each other and against the plan: each must carry chunk metadata
 * and the same floor terms and room table, start where the previous one ended, report the same
 * total and match its planned range. The sc of every sensor then gives the floor-wide irc. Each
 * sensor's df is copied, or completed when absent, and its value is filed under its room. Room
 * statistics, room codes, both means and the warning record are rebuilt from those values.
 */
#include "interior_parts/range_merge_binary.h"

#include <bit>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include "interior_parts/join_texts.h"
#include "interior_parts/range_stats.h"

namespace om::interior {

namespace {

// One room of a chunk's room table; stats 5, 6 and 7 are kept as the window area, floor area and
// irc that the joined row copies unchanged.
struct ChunkRow {
  std::string_view id, name;
  double window_area = 0, floor_area = 0, irc = 0;
};

// Reads the rooms of the view's group 0 (indices room_start to room_end), or nullopt when that
// group has no room table.
std::optional<std::vector<ChunkRow>> chunk_rows(const result::DaylightView& view) {
  const result::DaylightGroup g = result::daylight_group_at(view, 0);
  if (!g.rooms) return std::nullopt;
  std::vector<ChunkRow> rows;
  rows.reserve(g.room_end - g.room_start);
  for (std::uint32_t r = g.room_start; r < g.room_end; ++r) {
    const result::DaylightRoom room = result::daylight_room_at(view, r);
    rows.push_back({room.id, room.name, room.stats[5], room.stats[6], room.stats[7]});
  }
  return rows;
}

// Bitwise equality: NaN matches a NaN with the same bits, and 0.0 does not match -0.0, unlike ==.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Two absent tables agree; present tables must have the same length and, row by row, equal id and
// name and bit-identical terms.
bool same_rows(const std::optional<std::vector<ChunkRow>>& a,
               const std::optional<std::vector<ChunkRow>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    const ChunkRow &x = (*a)[i], &y = (*b)[i];
    if (x.id != y.id || x.name != y.name || !same_bits(x.window_area, y.window_area) ||
        !same_bits(x.floor_area, y.floor_area) || !same_bits(x.irc, y.irc)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<JoinedRangeFloor, FieldError> join_range_chunks(
    std::string_view floor_key, std::span<const result::DaylightView* const> chunks,
    std::span<const ChunkRange> planned) {
  // Every refusal is a floor-keyed error carrying the join text of its kind.
  auto refuse = [&](JoinText kind, const JoinArgs& args = {}) {
    return fail(floor_error(floor_key, join_text(kind, args)));
  };
  // `expected` is the start the next chunk must have, so the first chunk must start at 0;
  // `sensors` sums the sensors the views actually hold.
  std::uint64_t expected = 0, total = 0, free_total = 0, sensors = 0;
  std::optional<std::vector<ChunkRow>> rows, previous_rows;
  const result::DaylightChunk* previous = nullptr;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const result::DaylightView& view = *chunks[k];
    if (!view.has_chunk()) return refuse(JoinText::NotAChunk);
    const result::DaylightChunk& c = *view.metadata.chunk;
    // Overwritten on each chunk, so after the loop `rows` holds the last chunk's room table.
    rows = chunk_rows(view);
    // The floor terms are compared with ==, so a NaN term refuses; the room tables must match bit
    // for bit.
    if (k > 0 && !(c.window_area == previous->window_area && c.floor_area == previous->floor_area &&
                   c.rho_avg == previous->rho_avg && same_rows(rows, previous_rows))) {
      return refuse(JoinText::ChunksDisagree);
    }
    // E.g. chunks [0,100) then [100,250): the second must start at 100, and starting at 120
    // refuses with (120, 250, 100).
    if (c.start != expected) {
      return refuse(JoinText::DoesNotContinue, {.n5 = c.start, .n6 = c.end, .n7 = expected});
    }
    if (k == 0) {
      total = c.total;
    } else if (c.total != total) {
      return refuse(JoinText::TotalsDiffer, {.n5 = total, .n6 = c.total});
    }
    // A chunk beyond the planned list refuses as unplanned too.
    if (k >= planned.size() || planned[k] != ChunkRange{c.start, c.end}) {
      return refuse(JoinText::NotPlanned, {.n5 = c.start, .n6 = c.end});
    }
    expected = c.end;
    free_total += c.free_count;
    sensors += view.sensor_count();
    previous = &c;
    previous_rows = rows;
  }
  // E.g. total 250 with the last range ending at 250 but the views holding 249 sensors refuses
  // with (250, 249, 250).
  if (expected != total || sensors != total) {
    return refuse(JoinText::FramesCover, {.n5 = expected, .n6 = sensors, .n7 = total});
  }
  // The first chunk's terms stand for all chunks, since the loop refused any that differ.
  const result::DaylightChunk& terms = *chunks[0]->metadata.chunk;
  // sc is summed over every sensor in chunk order; that order is part of the bit-exact irc.
  double sum_sc = 0.0;
  for (const result::DaylightView* view : chunks) {
    for (std::uint64_t j = 0; j < view->sensor_count(); ++j) {
      sum_sc += result::daylight_sc_at(view->sections, j);
    }
  }
  const double irc = floor_irc(sum_sc, total, terms.window_area, terms.floor_area, terms.rho_avg);

  // The last chunk's rows; a repeated id finds its later row.
  std::unordered_map<std::string_view, std::size_t> row_of;
  if (rows) {
    for (std::size_t r = 0; r < rows->size(); ++r) row_of[(*rows)[r].id] = r;
  }
  // Per row of the last chunk's table, the unrounded values of its sensors in sensor order.
  std::vector<std::vector<double>> values(rows ? rows->size() : 0);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> sensor_row;  // per sensor, its row or kNone

  JoinedRangeFloor joined;
  MergedGroup& g = joined.group;
  g.key = std::string(floor_key);
  g.x.reserve(total);
  g.y.reserve(total);
  g.z.reserve(total);
  g.df.reserve(total);
  if (rows) sensor_row.reserve(total);
  double floor_sum = 0.0;
  std::vector<std::size_t> row_of_code;
  for (const result::DaylightView* view : chunks) {
    const auto& s = view->sections;
    // Each room of this chunk's table found once: its row in the last chunk's rows, or none.
    row_of_code.assign(view->room_count(), kNone);
    for (std::uint64_t r = 0; r < view->room_count(); ++r) {
      auto it = row_of.find(result::daylight_room_at(*view, r).id);
      if (rows && it != row_of.end()) row_of_code[r] = it->second;
    }
    for (std::uint64_t j = 0; j < view->sensor_count(); ++j) {
      g.x.push_back(result::daylight_x_at(s, j));
      g.y.push_back(result::daylight_y_at(s, j));
      g.z.push_back(result::daylight_z_at(s, j));
      // `v` is the unrounded value used for the statistics and the floor sum.
      double v = 0;
      // A present df is written unchanged; the statistics take df_raw unless it is NaN, in which
      // case the df itself.
      if (const std::optional<double> df = result::daylight_df_at(s, j)) {
        g.df.push_back(*df);
        const double raw = result::daylight_df_raw_at(s, j);
        v = std::isnan(raw) ? *df : raw;
      } else {
        // A missing df is completed from its base and the floor irc; the output is rounded to 4
        // significant digits, while the statistics keep the unrounded value.
        v = completed_df(result::daylight_df_base_at(s, j), irc);
        g.df.push_back(result::round_significant_4(v));
      }
      std::size_t row = kNone;
      // A sensor without a room code adds only to the floor mean; a code whose room id has no row
      // refuses the join.
      if (const std::optional<std::uint16_t> code = result::daylight_sensor_room_at(s, j)) {
        row = row_of_code[*code];
        if (row == kNone) {
          return refuse(JoinText::SensorRoomUnknown,
                        {.q3 = result::daylight_room_at(*view, *code).id});
        }
        values[row].push_back(v);
      }
      // `sensor_row` runs parallel to the output sensors and is only built when there is a room
      // table.
      if (rows) sensor_row.push_back(row);
      floor_sum += v;
    }
  }
  if (rows) {
    // The sum over sensors in rooms runs row by row, not in sensor order.
    double rooms_sum = 0.0;
    std::uint64_t rooms_count = 0;
    for (const std::vector<double>& list : values) {
      for (double v : list) rooms_sum += v;
      rooms_count += list.size();
    }
    std::vector<std::size_t> index_of(rows->size(), kNone);
    for (std::size_t r = 0; r < rows->size(); ++r) {
      const ChunkRow& row = (*rows)[r];
      // Every room of the table is listed for the warnings, including rooms without sensors.
      joined.warnings.all_rooms.push_back({std::string(row.name), std::string(row.id)});
      // Rooms without sensors are left out of g.rooms, so their index_of stays kNone.
      if (values[r].empty()) continue;
      joined.warnings.rooms_with_sensors.push_back(joined.warnings.all_rooms.back());
      const std::size_t n = values[r].size();
      const RoomStats st = room_stats(values[r]);
      // New index in g.rooms, e.g. rows A, B, C with B empty give A 0 and C 1.
      index_of[r] = g.rooms.size();
      RoomRow out;
      out.id = std::string(row.id);
      out.name = std::string(row.name);
      out.sensors = static_cast<std::uint32_t>(n);
      // Statistics 0 to 4 are recomputed from the joined values; 5 to 7 are copied from the row.
      out.stats = {st.values[0], st.values[1], st.values[2], st.values[3], st.values[4],
                   row.window_area, row.floor_area, row.irc};
      g.rooms.push_back(std::move(out));
    }
    // Codes are renumbered to the kept rooms; any sensor with a row made that row non-empty, so
    // its index_of is set.
    auto& column = g.room_codes.emplace();
    column.reserve(sensor_row.size());
    for (std::size_t r : sensor_row) {
      if (r == kNone) {
        column.push_back(std::nullopt);
      } else {
        column.push_back(static_cast<std::uint16_t>(index_of[r]));
      }
    }
    // Both means and the free-sensor warning are set only inside this branch, so a floor without a
    // room table leaves them at their defaults.
    if (rooms_count > 0) g.mean_df = rooms_sum / static_cast<double>(rooms_count);
    if (total > 0) g.mean_df_all = floor_sum / static_cast<double>(total);
    if (free_total > 0) joined.warnings.free_sensor_warning = free_sensor_warning(free_total);
  }
  return joined;
}

}  // namespace om::interior
