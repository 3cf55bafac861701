/*
 * Builds the warning list of a range-split request and the planned ranges of its chunk parts. Each
 * floor's room warnings are taken out of its chunk parts and written once, after its last part.
 * Every other warning is kept once, at its first occurrence.
 */
#include "interior_parts/range_warnings.h"

#include <algorithm>
#include <unordered_set>

#include "interior_parts/join_texts.h"
#include "interior_parts/plan.h"

namespace om::interior {

namespace {

// A room's label in the join text form, built from its name and id.
std::string room_label(const RoomLabel& room) {
  return join_text(JoinText::RoomLabel, {.t0 = room.name, .t1 = room.id});
}

// The closed-mesh and window warnings of every room.
std::unordered_set<std::string> room_warnings(std::span<const RoomLabel> rooms) {
  // Two texts per room, the closed-mesh and the no-window warning.
  std::unordered_set<std::string> out;
  out.reserve(rooms.size() * 2);
  for (const RoomLabel& room : rooms) {
    const std::string label = room_label(room);
    out.insert(join_text(JoinText::ClosedMesh, {.t0 = label}));
    out.insert(join_text(JoinText::NoWindow, {.t0 = label}));
  }
  return out;
}

// Appends texts not seen before, in order.
class UniqueList {
 public:
  // A repeated text keeps its first position and is otherwise ignored.
  void add(std::string_view text) {
    if (seen_.contains(std::string(text))) return;
    out_.emplace_back(text);
    seen_.emplace(text);
  }
  std::vector<std::string> take() && { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  std::vector<std::string> out_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

// Ranges follow the order of `parts`; range items 0 and 1 are a part's start and end.
Result<std::vector<ChunkRange>, FieldError> planned_chunk_ranges(
    const PartsPlan& plan, std::span<const std::size_t> parts, std::string_view floor_key) {
  std::vector<ChunkRange> ranges;
  ranges.reserve(parts.size());
  for (std::size_t i : parts) {
    const Part& part = plan.parts[i];
    if (!part.range || part.floor_keys.value.size() != 1) {
      return fail(floor_error(floor_key,
                              join_text(JoinText::NotPlannedRange, {.t0 = part.key})));
    }
    ranges.emplace_back(part.range->items[0].value, part.range->items[1].value);
  }
  return ranges;
}

std::string free_sensor_warning(std::uint64_t free_count) {
  return join_text(JoinText::FreeSensors, {.n5 = free_count});
}

std::vector<std::string> merge_range_warnings(
    std::span<const std::vector<std::string>> part_warnings,
    std::span<const std::optional<std::size_t>> owners,
    std::span<const RangeFloorRecord> records) {
  // dropped[f] holds both room warnings of every room of floor f, whether or not the room holds
  // sensors.
  std::vector<std::unordered_set<std::string>> dropped(records.size());
  for (std::size_t f = 0; f < records.size(); ++f) dropped[f] = room_warnings(records[f].warnings.all_rooms);
  UniqueList out;
  for (std::size_t p = 0; p < part_warnings.size(); ++p) {
    // A part with no owner, or past the end of `owners`, keeps all of its warnings, subject only
    // to the duplicate check.
    const std::unordered_set<std::string>* drop =
        p < owners.size() && owners[p].has_value() ? &dropped[owners[p].value()] : nullptr;
    for (const std::string& w : part_warnings[p]) {
      if (drop != nullptr && drop->contains(w)) continue;
      out.add(w);
    }
    // After part p come the room warnings of each floor whose last part is p.
    for (std::size_t f = 0; f < records.size(); ++f) {
      if (records[f].last_part != p) continue;
      std::unordered_set<std::string_view> gathered;
      // Gathered from every part owned by floor f, counting only parts present in both spans.
      const std::size_t n = std::min(part_warnings.size(), owners.size());
      for (std::size_t q = 0; q < n; ++q) {
        if (owners[q] != f) continue;
        for (const std::string& w : part_warnings[q]) gathered.insert(w);
      }
      for (const RoomLabel& room : records[f].warnings.rooms_with_sensors) {
        const std::string label = room_label(room);
        for (JoinText kind : {JoinText::ClosedMesh, JoinText::NoWindow}) {
          std::string text = join_text(kind, {.t0 = label});
          // A room warning is written again only if some part of the floor carried it, in room
          // order, closed mesh before no window.
          if (gathered.contains(text)) out.add(text);
        }
      }
      if (records[f].warnings.free_sensor_warning) out.add(*records[f].warnings.free_sensor_warning);
    }
  }
  return std::move(out).take();
}

}  // namespace om::interior
