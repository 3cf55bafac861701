// daylight_parts: the request counted without digests, its floors packed in count order into
// parts of at most the target. The floors tier cuts a floor above the target into consecutive
// ranges; the buildings tier (buildings_plan.cpp) keeps such a floor whole. A result key that
// repeats keeps the request in one part, with the reason in the plan.

#include <stdexcept>

#include "flat_table/growth_safe_table.h"
#include "interior_parts/buildings_plan.h"
#include "interior_parts/parts_texts.h"
#include "interior_parts/plan.h"
#include "interior_parts/storeys.h"

namespace om::interior {

std::optional<std::string> floors_repeat_reason(std::span<const FloorCount> floors) {
  flat_table::Set<std::string_view> seen;
  seen.reserve(floors.size());
  for (const FloorCount& f : floors) {
    if (!seen.insert(f.key).second) {
      return parts_text_quoted(PartsText::FloorsKeyTwice, f.key);
    }
  }
  return std::nullopt;
}

namespace {

Part floor_part(const FloorCount& floor, std::uint64_t sensors) {
  Part part;
  part.floors.emplace().push_back({floor.selector});
  part.floor_keys.value.push_back(floor.key);
  part.sensors.value = sensors;
  return part;
}

}  // namespace

std::vector<Part> pack_floor_parts(std::span<const FloorCount> floors, std::uint64_t target) {
  std::vector<Part> parts;
  // The last part still takes floors. It is kept in `parts`, not in a std::optional<Part> beside
  // it, whose destructor gcc 14 takes for one that may free members never built
  // (-Wmaybe-uninitialized).
  bool open = false;
  for (const FloorCount& floor : floors) {
    const std::uint64_t n = floor.sensors;
    if (n > target) {
      open = false;
      // ceil(n / target) ranges, each `target` long but the last; no sum can pass n.
      parts.reserve(parts.size() + n / target + (n % target != 0));
      for (std::uint64_t start = 0; start < n;) {
        const std::uint64_t end = n - start > target ? start + target : n;
        Part& range = parts.emplace_back(floor_part(floor, end - start));
        range.range.emplace().items = {json::Usize{start}, json::Usize{end}};
        start = end;
      }
    } else if (open && n <= target - parts.back().sensors.value) {
      Part& last = parts.back();
      last.floors->push_back({floor.selector});
      last.floor_keys.value.push_back(floor.key);
      last.sensors.value += n;
    } else {
      parts.push_back(floor_part(floor, n));
      open = true;
    }
  }
  return parts;
}

Result<std::string, FieldError> daylight_parts(std::string_view request_text,
                                               std::uint64_t target) {
  return daylight_parts(request_text, target, SensorGridOptions{});
}

Result<std::string, FieldError> daylight_parts(std::string_view request_text,
                                               std::uint64_t target,
                                               const SensorGridOptions& bounds) {
  auto request = read_daylight_request(request_text);
  if (!request) return fail(std::move(request).error());
  if (target == 0) return fail(request_error(parts_text(PartsText::TargetBelowOne)));
  auto counted = count_floor_sensors(request.value().root(), false, bounds);
  if (!counted) return fail(std::move(counted).error());
  SensorCounts& counts = counted.value();
  const std::string_view tier = kSensorTiers.word(counts.tier);

  std::optional<std::string> reason;
  std::vector<Part> parts;
  switch (counts.tier) {
    case SensorTier::Floor:
    case SensorTier::SensorPoints:
    case SensorTier::SensorSurfaces:
      return write_parts_plan(
          one_part_plan(tier, target, counts.total, std::nullopt, std::move(counts.notes)));
    case SensorTier::Floors:
      reason = floors_repeat_reason(counts.floors);
      if (!reason) parts = pack_floor_parts(counts.floors, target);
      break;
    case SensorTier::Buildings:
      reason = buildings_repeat_reason(counts.floors);
      if (!reason) parts = pack_building_floors(counts.floors, target);
      break;
  }
  if (reason) {
    return write_parts_plan(
        one_part_plan(tier, target, counts.total, std::move(reason), std::move(counts.notes)));
  }
  PartsPlan plan;
  plan.tier = tier;
  plan.target.value = target;
  plan.total_sensors.value = counts.total;
  plan.parts = std::move(parts);
  for (std::size_t i = 0; i < plan.parts.size(); ++i) plan.parts[i].key = part_key(i);
  plan.notes.value = std::move(counts.notes);
  return write_parts_plan(plan);
}

}  // namespace om::interior
