/*
 * Joins the result texts of a buildings plan into one object, checking the parts in stages B1 to
 * B6. Each part must be a buildings part whose "buildings" member is an object, and all parts must
 * name the same buildings in the same order and carry the same other members. Every planned
 * building must exist, and each part's floors per building must match its plan exactly. The first
 * part's object is then rebuilt: "buildings" holds each building's floors from all parts in plan
 * order, and "warnings" holds the parts' warnings with repeats dropped.
 */
#include "interior_parts/buildings_merge.h"

#include <unordered_map>
#include <unordered_set>

#include "interior_parts/join_texts.h"
#include "interior_parts/join_try.h"
#include "json/string_escape.h"

namespace om::interior {

namespace {

// Linear scan; with a repeated key the first entry is returned.
const ObjectEntry* find_entry(std::span<const ObjectEntry> entries, std::string_view key) {
  for (const ObjectEntry& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

std::vector<std::string> keys_of(std::span<const ObjectEntry> entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const ObjectEntry& e : entries) keys.push_back(e.key);
  return keys;
}

// Any read failure becomes a merge error that keeps the reader's message.
Result<std::vector<ObjectEntry>, FieldError> merge_entries(std::string_view text,
                                                           std::string_view label) {
  auto entries = read_object_entries(text, label);
  if (!entries) return fail(merge_error(std::move(entries).error().message));
  return std::move(entries).value();
}

// Pointers into `r.entries`, in document order; they stay valid only while `r` is unchanged.
std::vector<const ObjectEntry*> other_members(const BuildingsPartResult& r) {
  std::vector<const ObjectEntry*> out;
  for (const ObjectEntry& e : r.entries) {
    if (e.key != "buildings" && e.key != "warnings") out.push_back(&e);
  }
  return out;
}

}  // namespace

Result<std::string, FieldError> merge_buildings_json(const PartsPlan& plan,
                                                     std::span<const std::string_view> results) {
  const std::size_t n = plan.parts.size();
  const std::string& first_key = plan.parts[0].key;
  // B1
  std::vector<BuildingsPartResult> parts;
  parts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Part& part = plan.parts[i];
    if (!part.building_floors) {
      return fail(merge_error(JoinText::WholeNotBuildings, {.t0 = part.key}));
    }
    const std::string label = part_label(part.key);
    BuildingsPartResult r;
    OM_JOIN_TRY(entries, merge_entries(results[i], label));
    r.entries = std::move(entries);
    const ObjectEntry* buildings = find_entry(r.entries, "buildings");
    if (buildings == nullptr) return fail(merge_error(JoinText::NoBuildingsMap, {.t0 = label}));
    auto members = read_object_entries(buildings->value, label);
    if (!members) return fail(merge_error(JoinText::BuildingsNotObject, {.t0 = label}));
    r.buildings = std::move(members).value();
    if (const ObjectEntry* w = find_entry(r.entries, "warnings")) {
      OM_JOIN_TRY(list, read_warnings_list(w->value, label));
      r.warnings = std::move(list);
    }
    // Points into `plan`, which outlives every use of `parts`.
    r.plan_floors = &*part.building_floors;
    parts.push_back(std::move(r));
  }
  // The first part's building keys, in order, are the reference every other part is compared
  // against.
  const std::vector<std::string> order = keys_of(parts[0].buildings);
  // B2
  for (std::size_t i = 1; i < n; ++i) {
    // Vector equality demands the same keys in the same order, so ["a","b"] against ["b","a"]
    // fails.
    if (keys_of(parts[i].buildings) != order) {
      return fail(merge_error(JoinText::BuildingsDiffer, {.t0 = plan.parts[i].key, .t1 = first_key}));
    }
  }
  // B3
  const std::vector<const ObjectEntry*> first_others = other_members(parts[0]);
  for (std::size_t i = 1; i < n; ++i) {
    const std::vector<const ObjectEntry*> mine = other_members(parts[i]);
    bool same = mine.size() == first_others.size();
    for (std::size_t k = 0; same && k < mine.size(); ++k) {
      // Values are compared as stored texts, so members that are equal as JSON but written
      // differently still count as different.
      same = mine[k]->key == first_others[k]->key && mine[k]->value == first_others[k]->value;
    }
    if (!same) {
      return fail(merge_error(JoinText::BuildingKeysDiffer, {.t0 = plan.parts[i].key, .t1 = first_key}));
    }
  }
  // B4
  const std::unordered_set<std::string_view> known(order.begin(), order.end());
  for (std::size_t i = 0; i < n; ++i) {
    for (const BuildingFloors& bf : *parts[i].plan_floors) {
      // A planned entry with no floor keys is not required to name a known building.
      if (!bf.keys.empty() && !known.contains(bf.building)) {
        return fail(merge_error(JoinText::NoBuilding, {.t0 = plan.parts[i].key, .q3 = bf.building}));
      }
    }
  }
  // B5
  std::unordered_map<std::string_view, std::vector<ObjectEntry>> collected;
  // Every building is seeded, so one that gets no floors from any part still writes an empty
  // floors object, and the lookup when writing never inserts.
  for (const std::string& b : order) collected.try_emplace(b);
  const std::vector<std::string> none;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string label = part_label(plan.parts[i].key);
    for (const std::string& b : order) {
      // Never null: B2 proved each part holds exactly the keys in `order`.
      const ObjectEntry* value = find_entry(parts[i].buildings, b);
      const std::string building_label = join_text(JoinText::BuildingLabel, {.t0 = label, .q3 = b});
      OM_JOIN_TRY(members, merge_entries(value->value, building_label));
      const ObjectEntry* floors = find_entry(members, "floors");
      if (floors == nullptr) {
        return fail(merge_error(JoinText::NoBuildingFloors, {.t0 = label, .q3 = b}));
      }
      auto floor_entries = read_object_entries(
          floors->value, join_text(JoinText::BuildingFloorsLabel, {.t0 = label, .q3 = b}));
      if (!floor_entries) {
        return fail(merge_error(JoinText::BuildingFloorsNotObject, {.t0 = label, .q3 = b}));
      }
      // A building absent from this part's plan must answer with no floors at all.
      const std::vector<std::string>* expected = &none;
      for (const BuildingFloors& bf : *parts[i].plan_floors) {
        if (bf.building == b) {
          expected = &bf.keys;
          break;
        }
      }
      const std::vector<std::string> got = keys_of(floor_entries.value());
      // Order counts: a plan of ["1","2"] answered as ["2","1"] is refused, showing both lists.
      if (got != *expected) {
        return fail(merge_error(JoinText::BuildingAnswers,
                                {.t0 = plan.parts[i].key, .t1 = quoted_list(got),
                                 .t2 = quoted_list(*expected), .q3 = b}));
      }
      auto& list = collected[b];
      // Parts run in plan order, so each building's floors end up concatenated part by part.
      for (ObjectEntry& e : floor_entries.value()) list.push_back(std::move(e));
    }
  }
  // B6
  std::size_t total = 0;
  for (std::string_view r : results) total += r.size();
  std::string buildings_text;
  // The summed input sizes serve as a capacity bound for the joined text.
  buildings_text.reserve(total);
  buildings_text += '{';
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k != 0) buildings_text += ',';
    json::append_json_string(buildings_text, order[k]);
    // Each building is written as only its floors object; its other members are not carried over.
    buildings_text += ":{\"floors\":";
    write_object(buildings_text, collected[order[k]]);
    buildings_text += '}';
  }
  buildings_text += '}';
  std::vector<std::string> all;
  for (const BuildingsPartResult& r : parts) all.insert(all.end(), r.warnings.begin(), r.warnings.end());
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;
  // The first occurrence of each warning is kept, in part order; `seen` views strings owned by
  // `all`, which outlives it.
  for (const std::string& w : all) {
    if (seen.insert(w).second) kept.push_back(w);
  }
  std::string warnings_text;
  append_warnings_array(warnings_text, kept);
  const bool has_warnings = find_entry(parts[0].entries, "warnings") != nullptr;
  std::vector<ObjectEntry> out_entries;
  for (const ObjectEntry& e : parts[0].entries) {
    if (e.key == "buildings") {
      out_entries.push_back({e.key, buildings_text});
      // Without a "warnings" member in the first part, one is placed right after "buildings", and
      // only when some part reported a warning.
      if (!has_warnings && !kept.empty()) out_entries.push_back({"warnings", warnings_text});
    } else if (e.key == "warnings") {
      out_entries.push_back({e.key, warnings_text});
    } else {
      out_entries.push_back(e);
    }
  }
  std::string out;
  out.reserve(total + warnings_text.size());
  write_object(out, out_entries);
  return out;
}

}  // namespace om::interior
