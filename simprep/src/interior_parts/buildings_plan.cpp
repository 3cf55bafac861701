/*
 * Parses a daylight request and plans its buildings tier. buildings_repeat_reason spots a floor
 * key repeated within one building, which keeps the tier as a single part. pack_building_floors
 * fills parts greedily in count order, using add_building_floor to record sensors, the combined
 * key and per-building selectors. buildings_part_body then writes each part's request with every
 * building's floors replaced by that part's share, copying all other bytes from the request.
 */
#include "interior_parts/buildings_plan.h"

#include <stdexcept>
#include <utility>

#include "flat_table/growth_safe_table.h"
#include "interior_parts/interior_texts.h"
#include "interior_parts/merge.h"
#include "interior_parts/parts_texts.h"
#include "json/json_reader.h"
#include "json/string_escape.h"

namespace om::interior {

namespace {

const std::string& building_of(const FloorCount& floor) {
  // Every row of this tier is expected to carry its building; a missing one is thrown as an
  // internal fault, not returned as a refusal.
  if (!floor.building) throw std::logic_error(parts_text(PartsText::UntaggedBuildingRow));
  return *floor.building;
}

bool holds_floors(const Part& part) { return !part.floor_keys.value.empty(); }

Part empty_building_part() {
  Part part;
  part.building_floors.emplace();
  return part;
}

}  // namespace

Result<json::Document, FieldError> read_daylight_request(std::string_view text) {
  Result<json::Document, json::JsonError> doc = json::parse(text);
  if (!doc) return fail(request_error(interior_text(InteriorText::NotJson, doc.error().message())));
  if (!doc.value().root().is_object()) {
    return fail(request_error(interior_text(InteriorText::NotObject)));
  }
  return std::move(doc).value();
}

std::optional<std::string> buildings_repeat_reason(std::span<const FloorCount> floors) {
  // Views into `floors`, which outlives the set; only a pair (building, key) counts as a repeat,
  // so the same key in two buildings passes.
  flat_table::Set<std::pair<std::string_view, std::string_view>> seen;
  seen.reserve(floors.size());
  for (const FloorCount& f : floors) {
    const std::string& building = building_of(f);
    if (!seen.emplace(building, f.key).second) {
      return parts_text_quoted(PartsText::BuildingKeyTwice, building, f.key);
    }
  }
  return std::nullopt;
}

void add_building_floor(Part& open, const FloorCount& floor, const std::string& building) {
  open.sensors.value += floor.sensors;
  std::string key = building;
  key += "::";
  key += floor.key;
  open.floor_keys.value.push_back(std::move(key));
  std::vector<BuildingFloors>& entries = *open.building_floors;
  // Only consecutive floors of one building share an entry: floors of A, B, A give three entries.
  if (entries.empty() || entries.back().building != building) {
    entries.push_back({building, {}, {}});
  }
  entries.back().floors.push_back({floor.selector});
  entries.back().keys.push_back(floor.key);
}

std::vector<Part> pack_building_floors(std::span<const FloorCount> floors, std::uint64_t target) {
  std::vector<Part> parts;
  Part open = empty_building_part();
  // Moves the open part into the list and starts a fresh one, so an empty part is pushed only if
  // close is called without a check.
  const auto close = [&] {
    parts.push_back(std::move(open));
    open = empty_building_part();
  };
  for (const FloorCount& floor : floors) {
    const std::string& building = building_of(floor);
    const std::uint64_t n = floor.sensors;
    // With target 100, open 40 and a floor of 150: the 40 is closed, the 150 goes alone into its
    // own part, and a fresh part opens.
    if (n > target) {
      if (holds_floors(open)) close();
      add_building_floor(open, floor, building);
      close();
      continue;
    }
    // The open part holds at most `target` sensors here.
    if (n > target - open.sensors.value) close();
    add_building_floor(open, floor, building);
  }
  // An empty floor list still yields one empty part.
  if (holds_floors(open) || parts.empty()) close();
  return parts;
}

Result<Splice, FieldError> buildings_part_body(
    std::string_view request_text, std::span<const BuildingFloors> building_floors) {
  // A later entry for the same building wins.
  flat_table::Map<std::string_view, const std::vector<SelectorJson>*> table;
  for (const BuildingFloors& b : building_floors) table[b.building] = &b.floors;

  auto request = read_object_entries(request_text, parts_text(PartsText::RequestLabel));
  if (!request) return fail(std::move(request).error());
  // The first "buildings" member is used.
  const ObjectEntry* buildings = nullptr;
  for (const ObjectEntry& e : request.value()) {
    if (e.key == "buildings") {
      buildings = &e;
      break;
    }
  }
  if (!buildings) return fail(request_error(parts_text(PartsText::NoBuildingsObject)));
  auto members = read_object_entries(buildings->value, parts_text(PartsText::BuildingsLabel));
  if (!members) return fail(std::move(members).error());

  Splice object;
  object.append('{');
  std::string floors;
  bool first = true;
  for (const ObjectEntry& b : members.value()) {
    floors.clear();
    const auto it = table.find(b.key);
    // A building not named in `building_floors` gets an empty floor list.
    append_floors_text(floors, it == table.end() ? std::span<const SelectorJson>()
                                                 : std::span<const SelectorJson>(*it->second));
    auto entity = read_object_entries(b.value, parts_text_quoted(PartsText::BuildingLabel, b.key));
    if (!entity) return fail(std::move(entity).error());
    if (!first) object.append(',');
    first = false;
    object.append_json_string(b.key);
    object.append(":{");
    for (const ObjectEntry& m : entity.value()) {
      // The request's own floors member is dropped and re-added last, so the comma after each
      // copied member is never trailing.
      if (m.key == "floors") continue;
      object.append_json_string(m.key);
      object.append(':');
      object.borrow(m.value);
      object.append(',');
    }
    object.append("\"floors\":");
    object.append(floors);
    object.append('}');
  }
  object.append('}');

  Splice out;
  out.append('{');
  first = true;
  for (const ObjectEntry& e : request.value()) {
    if (!first) out.append(',');
    first = false;
    out.append_json_string(e.key);
    out.append(':');
    if (e.key == "buildings") {
      out.append(object);
    } else {
      // Every member other than "buildings" is taken as the request's own bytes.
      out.borrow(e.value);
    }
  }
  out.append('}');
  return out;
}

}  // namespace om::interior
