/*
 * Joins the daylight results of a request's plan parts into one binary daylight frame. Each part's
 * bytes are used as a frame when they begin with the frame magic, and are otherwise converted from
 * worker JSON. All frames are then opened as views, which read the frames in place. A one-part
 * plan copies its frame, or re-encodes it when warnings repeat. A buildings-tier plan gathers each
 * building's floor groups across the parts. Any other plan goes through the floors join, which
 * copies single floors whole and joins a floor's range chunks. Every path except the unchanged
 * copy ends in encode_merged_frame.
 */
#include "interior_parts/merge_binary.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "binary_frame/frame_format.h"
#include "binary_result/daylight/encode.h"
#include "binary_result/daylight/json_in.h"
#include "interior_parts/join_texts.h"
#include "interior_parts/join_try.h"
#include "interior_parts/merge.h"

namespace om::interior {

namespace {

// A part whose bytes begin with the frame magic is taken as a frame already; any shorter or
// different start is read as worker JSON.
bool starts_with_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= binary_frame::kMagic.size() &&
         std::equal(binary_frame::kMagic.begin(), binary_frame::kMagic.end(), bytes.begin());
}

// Keeps the first occurrence of each warning across the views, in view order then list order. The
// seen set holds views into the views' warnings, while the kept list copies them.
std::vector<std::string> unique_warnings(std::span<const result::DaylightView> views) {
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;
  for (const result::DaylightView& v : views) {
    for (std::string_view w : v.warnings) {
      if (seen.insert(w).second) kept.emplace_back(w);
    }
  }
  return kept;
}

// Order matters: the same keys in another order do not match.
bool same_keys(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

Result<RawBuffer, FieldError> copy_bytes(std::span<const std::uint8_t> bytes) {
  RawBuffer out;
  // A failed reservation is thrown as bad_alloc and not returned as a refusal.
  if (!out.try_reserve(bytes.size())) throw std::bad_alloc();
  out.append_unchecked(bytes.data(), bytes.size());
  return out;
}

// Handles a plan with a single part. A floors part must answer exactly its planned floor keys in
// order, and a buildings part must pass check_buildings_answer. In both cases the result must not
// be a range chunk.
Result<RawBuffer, FieldError> merge_one_part(const Part& part, const result::DaylightView& view,
                                             std::span<const std::uint8_t> frame) {
  if (part.floors) {
    if (view.layout != result::DaylightLayout::Floors ||
        !same_keys(group_keys(view), part.floor_keys.value)) {
      return fail(merge_error(JoinText::OtherFloors, {.t0 = part.key}));
    }
  }
  if (part.building_floors) {
    OM_JOIN_CHECK(check_buildings_answer(view, *part.building_floors, part.key));
  }
  if (view.has_chunk()) return fail(merge_error(JoinText::OnePartChunk, {.t0 = part.key}));
  std::span<const result::DaylightView> one(&view, 1);
  std::vector<std::string> warnings = unique_warnings(one);
  // Equal counts mean no warning repeats, so the frame bytes are copied unchanged. Warnings [a, b,
  // a] give two unique against three, so the frame is rebuilt with [a, b].
  if (warnings.size() == view.warnings.size()) return copy_bytes(frame);
  std::vector<MergedGroup> groups;
  groups.reserve(view.group_count());
  // Rebuilding copies each group whole and restores its building index by hand, since
  // copy_whole_group leaves it unset.
  for (std::uint64_t g = 0; g < view.group_count(); ++g) {
    OM_JOIN_TRY(group, copy_whole_group(view, g));
    group.building = result::daylight_group_at(view, g).building;
    groups.push_back(std::move(group));
  }
  std::vector<std::string> ids(view.building_ids.begin(), view.building_ids.end());
  return encode_merged_frame(view.layout, view.metadata.legend, std::move(ids), std::move(groups),
                             std::move(warnings));
}

}  // namespace

// The keys of every group of the view, in group order.
std::vector<std::string> group_keys(const result::DaylightView& view) {
  std::vector<std::string> keys;
  keys.reserve(view.group_count());
  for (std::uint64_t g = 0; g < view.group_count(); ++g) {
    keys.emplace_back(result::daylight_group_at(view, g).key);
  }
  return keys;
}

// Copies one group's sensors, rooms and means out of the view. A view holding a range chunk is
// refused, since a chunk is only part of a floor.
Result<MergedGroup, FieldError> copy_whole_group(const result::DaylightView& view, std::uint64_t g) {
  if (view.has_chunk()) return fail(merge_error(JoinText::RangeChunkWhole));
  const result::DaylightGroup header = result::daylight_group_at(view, g);
  MergedGroup out;
  out.key = std::string(header.key);
  const auto& s = view.sections;
  // Sensors start..end belong to this group; the four coordinate and df columns are filled in
  // step.
  const std::size_t n = static_cast<std::size_t>(header.end - header.start);
  out.x.reserve(n);
  out.y.reserve(n);
  out.z.reserve(n);
  out.df.reserve(n);
  for (std::uint64_t j = header.start; j < header.end; ++j) {
    out.x.push_back(result::daylight_x_at(s, j));
    out.y.push_back(result::daylight_y_at(s, j));
    out.z.push_back(result::daylight_z_at(s, j));
    // A sensor without a df value becomes NaN in the merged column.
    out.df.push_back(result::daylight_df_at(s, j).value_or(NAN));
  }
  if (header.rooms) {
    auto& column = out.room_codes.emplace();
    column.reserve(n);
    for (std::uint64_t j = header.start; j < header.end; ++j) {
      const auto code = result::daylight_sensor_room_at(s, j);
      if (code) {
        // Room codes are rebased from the view's room numbering to the group's own list, e.g.
        // room_start 5 and code 7 give 2. A sensor in no room gets an empty entry.
        column.push_back(static_cast<std::uint16_t>(*code - header.room_start));
      } else {
        column.push_back(std::nullopt);
      }
    }
    // Copies rooms room_start..room_end, so the rebased codes index this list.
    for (std::uint32_t r = header.room_start; r < header.room_end; ++r) {
      const result::DaylightRoom room = result::daylight_room_at(view, r);
      out.rooms.push_back({std::string(room.id), std::string(room.name), room.sensors, room.stats});
    }
  }
  out.mean_df = header.mean_df;
  out.mean_df_all = header.mean_df_all;
  return out;
}

// Checks that a buildings result answers exactly the planned floors of each building, in order. It
// returns, for each building id of the view, the indices of that building's groups.
Result<std::vector<std::vector<std::uint64_t>>, FieldError> check_buildings_answer(
    const result::DaylightView& view, std::span<const BuildingFloors> planned,
    std::string_view part_key) {
  if (view.layout != result::DaylightLayout::Buildings) {
    return fail(merge_error(JoinText::NotBuildingsResult, {.t0 = part_key}));
  }
  for (const BuildingFloors& bf : planned) {
    // A planned building with no floors need not appear in the result at all.
    if (bf.keys.empty()) continue;
    if (std::find(view.building_ids.begin(), view.building_ids.end(), bf.building) ==
        view.building_ids.end()) {
      return fail(merge_error(JoinText::NoBuilding, {.t0 = part_key, .q3 = bf.building}));
    }
  }
  std::vector<std::vector<std::uint64_t>> out(view.building_ids.size());
  std::vector<std::vector<std::string>> keys(view.building_ids.size());
  for (std::uint64_t g = 0; g < view.group_count(); ++g) {
    const result::DaylightGroup header = result::daylight_group_at(view, g);
    // Groups with no building, or with a building index past the id list, are not counted toward
    // any building.
    if (!header.building || *header.building >= out.size()) continue;
    out[*header.building].push_back(g);
    keys[*header.building].emplace_back(header.key);
  }
  const std::vector<std::string> none;
  // A building the plan does not name must answer no floors. Example: plan {A: ["0","1"]}, view
  // ids [A, B] and groups A/"0", A/"1", B/"2" is refused for B, whose ["2"] differs from [].
  for (std::size_t b = 0; b < view.building_ids.size(); ++b) {
    const std::vector<std::string>* expected = &none;
    for (const BuildingFloors& bf : planned) {
      if (bf.building == view.building_ids[b]) {
        expected = &bf.keys;
        break;
      }
    }
    if (keys[b] != *expected) {
      return fail(merge_error(JoinText::BuildingAnswers,
                              {.t0 = part_key, .t1 = quoted_list(keys[b]),
                               .t2 = quoted_list(*expected), .q3 = view.building_ids[b]}));
    }
  }
  return out;
}

Result<RawBuffer, FieldError> encode_merged_frame(result::DaylightLayout layout,
                                                  const std::array<result::JsonNumber, 2>& legend,
                                                  std::vector<std::string> building_ids,
                                                  std::vector<MergedGroup> groups,
                                                  std::vector<std::string> warnings) {
  result::DaylightJsonResult input;
  input.layout = layout;
  input.legend = legend;
  // The legend is always given here, so the frame carries the one that was passed in.
  input.legend_set = true;
  input.buildings = std::move(building_ids);
  input.groups = std::move(groups);
  input.warnings = std::move(warnings);
  auto frame = result::encode_daylight_frame(input, result::DAYLIGHT_FRAME_LIMITS);
  // An encoding refusal is passed on as NoFrame with the encoder's message.
  if (!frame) return fail(merge_error(JoinText::NoFrame, {.t0 = frame.error().message()}));
  return std::move(frame).value();
}

// Floors join. Every part must be a floors part whose group keys equal its planned floor keys in
// order. Entries then list (key, part) pairs in plan order. A run of neighbouring entries sharing
// a key is one floor: a run of one is copied whole, and a longer run is the floor's range chunks,
// joined against the planned ranges.
Result<RawBuffer, FieldError> merge_parts_binary(const PartsPlan& plan,
                                                 std::span<const result::DaylightView> views,
                                                 const std::array<result::JsonNumber, 2>& legend) {
  struct Entry {
    std::string_view key;
    std::size_t part;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < plan.parts.size(); ++i) {
    const Part& part = plan.parts[i];
    const result::DaylightView& view = views[i];
    // A part that is not a floors part, or a result not in the floors layout, is refused as a
    // whole request.
    if (!part.floors || view.layout != result::DaylightLayout::Floors) {
      return fail(merge_error(JoinText::WholeNotFloor, {.t0 = part.key}));
    }
    const std::vector<std::string> keys = group_keys(view);
    if (keys != part.floor_keys.value) {
      return fail(merge_error(JoinText::AnswersFloors,
                              {.t0 = part_label(part.key), .t1 = quoted_list(keys),
                               .t2 = quoted_list(part.floor_keys.value)}));
    }
    for (std::string_view key : view.group_keys) entries.push_back({key, i});
  }
  std::vector<MergedGroup> groups;
  std::vector<RangeFloorRecord> records;
  std::vector<std::optional<std::size_t>> owners(plan.parts.size());
  for (std::size_t a = 0; a < entries.size();) {
    std::size_t b = a + 1;
    while (b < entries.size() && entries[b].key == entries[a].key) ++b;
    // Example: parts P0 ["0","1"], P1 ["1"] and P2 ["1","2"] give runs "0" from P0, "1" from P0,
    // P1 and P2, and "2" from P2. Only "1" is joined.
    if (b - a == 1) {
      const result::DaylightView& view = views[entries[a].part];
      const auto& keys = view.group_keys;
      // The group index is the first position of the key in that part's view.
      const std::uint64_t g = static_cast<std::uint64_t>(
          std::find(keys.begin(), keys.end(), entries[a].key) - keys.begin());
      OM_JOIN_TRY(group, copy_whole_group(view, g));
      groups.push_back(std::move(group));
    } else {
      std::vector<std::size_t> parts;
      std::vector<const result::DaylightView*> chunk_views;
      for (std::size_t k = a; k < b; ++k) {
        parts.push_back(entries[k].part);
        chunk_views.push_back(&views[entries[k].part]);
      }
      // The ranges the plan gave these parts for this floor; join_range_chunks checks the chunks
      // against them.
      OM_JOIN_TRY(ranges, planned_chunk_ranges(plan, parts, entries[a].key));
      OM_JOIN_TRY(joined, join_range_chunks(entries[a].key, chunk_views, ranges));
      groups.push_back(std::move(joined.group));
      // Each part of the run points at this floor's record, which keeps the joined warnings and
      // the run's last part, for merge_range_warnings.
      for (std::size_t p : parts) owners[p] = records.size();
      records.push_back({std::move(joined.warnings), parts.back()});
    }
    a = b;
  }
  // Each part's own warnings, in plan order, are combined with the range records into the frame's
  // warnings.
  std::vector<std::vector<std::string>> part_warnings;
  part_warnings.reserve(views.size());
  for (const result::DaylightView& v : views) {
    part_warnings.emplace_back(v.warnings.begin(), v.warnings.end());
  }
  return encode_merged_frame(result::DaylightLayout::Floors, legend, {}, std::move(groups),
                             merge_range_warnings(part_warnings, owners, records));
}

// Buildings join. Each part must be a buildings part with the same building ids as part 0. Each
// building's groups are collected part by part and then written building by building, so one
// building's floors stay together. Warnings are deduplicated across all parts.
Result<RawBuffer, FieldError> merge_buildings_binary(const PartsPlan& plan,
                                                     std::span<const result::DaylightView> views,
                                                     const std::array<result::JsonNumber, 2>& legend) {
  // Part 0's id list is the reference; every other part must match it exactly, order included.
  const std::vector<std::string_view>& ids = views[0].building_ids;
  std::vector<std::vector<MergedGroup>> per_building(ids.size());
  for (std::size_t i = 0; i < plan.parts.size(); ++i) {
    const Part& part = plan.parts[i];
    const result::DaylightView& view = views[i];
    if (!part.building_floors) {
      return fail(merge_error(JoinText::WholeNotBuildings, {.t0 = part.key}));
    }
    if (view.building_ids != ids) {
      return fail(merge_error(JoinText::BuildingsDiffer, {.t0 = part.key, .t1 = plan.parts[0].key}));
    }
    OM_JOIN_TRY(lists, check_buildings_answer(view, *part.building_floors, part.key));
    for (std::size_t b = 0; b < lists.size(); ++b) {
      for (std::uint64_t g : lists[b]) {
        OM_JOIN_TRY(group, copy_whole_group(view, g));
        // The building index comes from this part's id list, which equals part 0's, so it holds in
        // the merged frame.
        group.building = static_cast<std::uint32_t>(b);
        per_building[b].push_back(std::move(group));
      }
    }
  }
  std::vector<MergedGroup> groups;
  for (auto& list : per_building) {
    for (MergedGroup& g : list) groups.push_back(std::move(g));
  }
  return encode_merged_frame(result::DaylightLayout::Buildings, legend,
                             std::vector<std::string>(ids.begin(), ids.end()), std::move(groups),
                             unique_warnings(views));
}

// Entry point of the binary join. It refuses an empty plan and a result count different from the
// part count. It converts the parts that are worker JSON and opens every frame as a view. It then
// hands over to the one-part, buildings or floors join.
Result<RawBuffer, FieldError> daylight_merge_binary(
    const PartsPlan& plan, std::span<const std::span<const std::uint8_t>> parts) {
  if (plan.parts.empty()) return fail(merge_error(JoinText::NoParts));
  if (parts.size() != plan.parts.size()) {
    return fail(merge_error(JoinText::ResultCount, {.n5 = plan.parts.size(), .n6 = parts.size()}));
  }
  // Every part's frame before any view: converted ones are owned here, the others borrowed.
  std::vector<RawBuffer> converted(parts.size());
  std::vector<std::span<const std::uint8_t>> frames(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Frame parts are borrowed as they are; only converted ones are held in converted, which must
    // outlive the views built from them.
    if (starts_with_magic(parts[i])) {
      frames[i] = parts[i];
      continue;
    }
    const std::string_view text(reinterpret_cast<const char*>(parts[i].data()), parts[i].size());
    auto frame = result::daylight_frame_from_worker_json(text, result::DAYLIGHT_FRAME_LIMITS);
    if (!frame) {
      return fail(merge_error(JoinText::PartRefusal,
                              {.t0 = plan.parts[i].key, .t1 = frame.error().message()}));
    }
    converted[i] = std::move(frame).value();
    frames[i] = converted[i].span();
  }
  std::vector<result::DaylightView> views;
  views.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto view = result::daylight_view_from_frame(frames[i], result::DAYLIGHT_FRAME_LIMITS);
    if (!view) {
      return fail(merge_error(JoinText::PartRefusal,
                              {.t0 = plan.parts[i].key, .t1 = view.error().message()}));
    }
    views.push_back(std::move(view).value());
  }
  // A one-part plan skips the shape checks, since there is nothing to compare it with.
  if (plan.parts.size() == 1) return merge_one_part(plan.parts[0], views[0], frames[0]);
  // Part 0's legend is the reference for the others and is written into the merged frame.
  const auto& legend = views[0].metadata.legend;
  for (std::size_t i = 1; i < views.size(); ++i) {
    const auto& l = views[i].metadata.legend;
    // Every part must share part 0's layout and both legend numbers; a mismatch names the first
    // differing part against part 0.
    if (views[i].layout != views[0].layout || !l[0].same_as(legend[0]) || !l[1].same_as(legend[1])) {
      return fail(merge_error(JoinText::ShapeDiffers, {.t0 = plan.parts[i].key, .t1 = plan.parts[0].key}));
    }
  }
  // The plan's tier, not the results' layout, chooses the join; any tier other than "buildings"
  // goes through the floors join.
  if (plan.tier == "buildings") return merge_buildings_binary(plan, views, legend);
  return merge_parts_binary(plan, views, legend);
}

}  // namespace om::interior
