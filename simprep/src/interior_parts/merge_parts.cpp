// The join of part results given as the worker's JSON: the one-part check and its warnings, and
// the floors tier, whose range-split floors are joined from their chunks. The buildings tier is
// interior_parts/buildings_merge.cpp.

#include <unordered_set>

#include "interior_parts/buildings_merge.h"
#include "interior_parts/join_texts.h"
#include "interior_parts/join_try.h"
#include "interior_parts/merge.h"
#include "interior_parts/plan.h"
#include "interior_parts/range_merge.h"
#include "interior_parts/range_warnings.h"
#include "binary_result/daylight/json_in.h"
#include "json/json_reader.h"
#include "json/string_escape.h"

namespace om::interior {

namespace {

// Reads the top-level members of a part result in their written order, turning a read failure into
// a merge error that keeps only the reader's message.
Result<std::vector<ObjectEntry>, FieldError> merge_entries(std::string_view text,
                                                           std::string_view label) {
  auto entries = read_object_entries(text, label);
  if (!entries) return fail(merge_error(std::move(entries).error().message));
  return std::move(entries).value();
}

// Linear search that returns the first member with the key, or nullptr when there is none; a later
// duplicate of the same key is never reached.
const ObjectEntry* find_entry(std::span<const ObjectEntry> entries, std::string_view key) {
  for (const ObjectEntry& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

// Order matters as well as the set: entries keyed ["a","b"] against planned ["b","a"] is false, so
// a part must answer its floors in planned order.
bool same_keys(std::span<const ObjectEntry> entries, std::span<const std::string> keys) {
  if (entries.size() != keys.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (entries[i].key != keys[i]) return false;
  }
  return true;
}

// Keys in entry order; used only to list the floors a part actually answered in the AnswersFloors
// message.
std::vector<std::string> keys_of(std::span<const ObjectEntry> entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const ObjectEntry& e : entries) keys.push_back(e.key);
  return keys;
}

// Each text kept at its first occurrence; whether any was dropped.
std::vector<std::string> unique_texts(std::span<const std::string> texts, bool& dropped) {
  // Holds views into `texts`, which stay alive for the whole call; e.g. ["x","y","x"] keeps
  // ["x","y"] and sets dropped to true.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> kept;
  kept.reserve(texts.size());
  dropped = false;
  for (const std::string& t : texts) {
    if (seen.insert(t).second) {
      kept.push_back(t);
    } else {
      dropped = true;
    }
  }
  return kept;
}

// Whether a floor value (checked when its result was read) is a range chunk: the frame reader's
// own test, a "sensor-range" member.
bool is_range_chunk(std::string_view value) {
  // The key's bytes stand nowhere else but as a key (inside a string its quotes are escaped):
  // a floor without them, the usual case, is not cut at all.
  if (!value.starts_with('{') || value.find("sensor-range\":") == std::string_view::npos) {
    return false;
  }
  // The substring test above can also hit a key inside a nested object, so the full split confirms
  // the key is a member at the top level of the floor.
  for (const ObjectEntry& e : split_checked_object(value)) {
    if (e.key == "sensor-range") return true;
  }
  return false;
}

Splice borrowed(std::string_view text) {
  Splice out;
  out.borrow(text);
  return out;
}

// Join for a one-part plan: a floors part is first checked against its plan (the parsed result is
// thrown away), and the text goes out as it came unless its warnings hold a repeat.
Result<Splice, FieldError> merge_one_part(const Part& part, std::string_view text) {
  if (part.floors) OM_JOIN_CHECK(parse_part_result(text, part));
  const std::string label = part_label(part.key);
  OM_JOIN_TRY(entries, merge_entries(text, label));
  const ObjectEntry* warnings = find_entry(entries, "warnings");
  if (warnings == nullptr) return borrowed(text);
  OM_JOIN_TRY(list, read_warnings_list(warnings->value, label));
  bool dropped = false;
  const std::vector<std::string> kept = unique_texts(list, dropped);
  // No repeated warning: the part's own text is the whole answer.
  if (!dropped) return borrowed(text);
  std::string warnings_text;
  append_warnings_array(warnings_text, kept);
  Splice out;
  out.append('{');
  // The rebuilt object keeps the input's member order and value bytes, and replaces only the
  // warnings array.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out.append(',');
    out.append_json_string(entries[i].key);
    out.append(':');
    if (entries[i].key == "warnings") {
      out.append(warnings_text);
    } else {
      out.borrow(entries[i].value);
    }
  }
  out.append('}');
  return out;
}

Result<Splice, FieldError> merge_floor_parts(const PartsPlan& plan,
                                                  std::span<const std::string_view> results) {
  // Callers reach this only with two or more parts, so parsed[0] used below always exists.
  const std::size_t n = plan.parts.size();
  // C1
  std::vector<PartResult> parsed;
  parsed.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Part& part = plan.parts[i];
    // A whole-request part carries no floor list to join, so any such part refuses the floors
    // join.
    if (!part.floors) return fail(merge_error(JoinText::WholeNotFloor, {.t0 = part.key}));
    OM_JOIN_TRY(result, parse_part_result(results[i], part));
    parsed.push_back(std::move(result));
  }
  // C2
  auto others = [](const PartResult& r) {
    std::vector<const ObjectEntry*> out;
    for (const ObjectEntry& e : r.entries) {
      if (e.key != "floors" && e.key != "warnings") out.push_back(&e);
    }
    return out;
  };
  const std::vector<const ObjectEntry*> first_others = others(parsed[0]);
  for (std::size_t i = 1; i < n; ++i) {
    const std::vector<const ObjectEntry*> mine = others(parsed[i]);
    bool same = mine.size() == first_others.size();
    for (std::size_t k = 0; same && k < mine.size(); ++k) {
      // Values are compared as raw bytes, so the same value written with different spacing or
      // number forms counts as different.
      same = mine[k]->key == first_others[k]->key && mine[k]->value == first_others[k]->value;
    }
    if (!same) {
      return fail(merge_error(JoinText::OtherKeysDiffer,
                              {.t0 = plan.parts[i].key, .t1 = plan.parts[0].key}));
    }
  }
  // C3
  std::vector<FloorGroup> groups;
  for (std::size_t i = 0; i < n; ++i) {
    for (const ObjectEntry& e : parsed[i].floors) {
      // Chunks join only while the key repeats in consecutive entries; e.g. parts [A,B], [C
      // 0-100], [C 100-200], [D] give groups A, B, C (parts 1 and 2), D.
      if (groups.empty() || groups.back().key != e.key) groups.push_back({e.key, {}, {}});
      groups.back().chunks.push_back(e.value);
      groups.back().parts.push_back(i);
    }
  }
  // C4
  std::vector<std::string> merged;
  std::vector<RangeFloorRecord> records;
  std::vector<std::optional<std::size_t>> owners(n);
  for (const FloorGroup& g : groups) {
    if (g.chunks.size() == 1) {
      // A lone chunk has no floor-wide completion: copying it would pass its df-base sensors
      // off as a whole floor.
      if (is_range_chunk(g.chunks[0])) return fail(merge_error(JoinText::RangeChunkWhole));
      continue;
    }
    // The chunk ranges come from the plan parts that produced them, and the fast join stitches the
    // chunks back into one floor text.
    OM_JOIN_TRY(ranges, planned_chunk_ranges(plan, g.parts, g.key));
    OM_JOIN_TRY(floor, merge_floor_fast(g.key, g.chunks, ranges));
    // In the example above owners[1] = owners[2] = 0 and the record pairs C's warnings with part
    // 2, its last part; parts with no joined floor stay nullopt.
    for (std::size_t p : g.parts) owners[p] = records.size();
    records.push_back({std::move(floor.warnings), g.parts.back()});
    merged.push_back(std::move(floor.text));
  }
  // C5, C6
  std::vector<std::vector<std::string>> part_warnings;
  part_warnings.reserve(n);
  // Moves warnings out of `parsed`; only the entries and floors of `parsed` are read after this.
  for (PartResult& r : parsed) part_warnings.push_back(std::move(r.warnings));
  const std::vector<std::string> warnings = merge_range_warnings(part_warnings, owners, records);
  std::string warnings_text;
  append_warnings_array(warnings_text, warnings);
  // C7 to C9: written as spans of the results and of the joined floors, measured first, so the
  // output is reserved once, where the caller keeps it.
  const bool has_warnings = find_entry(parsed[0].entries, "warnings") != nullptr;
  Splice out;
  out.append('{');
  bool first = true;
  auto member = [&](std::string_view key) {
    if (!first) out.append(',');
    first = false;
    out.append_json_string(key);
    out.append(':');
  };
  // Member order follows the first part, and every other value is borrowed from it, which C2
  // proved equal across all parts.
  for (const ObjectEntry& e : parsed[0].entries) {
    member(e.key);
    if (e.key == "floors") {
      // Consumes `merged` in group order, so it must hold exactly one text per multi-chunk group.
      write_floors_object(out, groups, merged);
      if (!has_warnings && !warnings.empty()) {
        member("warnings");
        out.append(warnings_text);
      }
    } else if (e.key == "warnings") {
      out.append(warnings_text);
    } else {
      out.borrow(e.value);
    }
  }
  out.append('}');
  return out;
}

}  // namespace

// The value must parse as a JSON array of strings only; any other shape, including a bad element,
// refuses it with the part's label, while an empty array gives an empty list.
Result<std::vector<std::string>, FieldError> read_warnings_list(std::string_view value,
                                                                std::string_view label) {
  auto refuse = [&] { return fail(merge_error(JoinText::WarningsNotList, {.t0 = label})); };
  auto doc = json::parse(value);
  if (!doc || !doc.value().root().is_array()) return refuse();
  std::vector<std::string> out;
  out.reserve(doc.value().root().size());
  for (json::Value v : doc.value().root().elements()) {
    if (!v.is_string()) return refuse();
    out.emplace_back(v.as_string());
  }
  return out;
}

// Checks one floors-tier result: a floors object present, its keys exactly the part's planned
// floor_keys in order, and an optional warnings list.
Result<PartResult, FieldError> parse_part_result(std::string_view text, const Part& part) {
  const std::string label = part_label(part.key);
  OM_JOIN_TRY(entries, merge_entries(text, label));
  const ObjectEntry* floors = find_entry(entries, "floors");
  if (floors == nullptr) return fail(merge_error(JoinText::NoFloorsMap, {.t0 = label}));
  // The value was checked with its result: only whether it is an object remains.
  if (!floors->value.starts_with('{')) {
    return fail(merge_error(JoinText::FloorsNotObject, {.t0 = label}));
  }
  std::vector<ObjectEntry> floor_entries = split_checked_object(floors->value);
  const std::vector<std::string>& expected = part.floor_keys.value;
  if (!same_keys(floor_entries, expected)) {
    return fail(merge_error(JoinText::AnswersFloors,
                            {.t0 = label, .t1 = quoted_list(keys_of(floor_entries)),
                             .t2 = quoted_list(expected)}));
  }
  std::vector<std::string> warnings;
  if (const ObjectEntry* w = find_entry(entries, "warnings")) {
    OM_JOIN_TRY(list, read_warnings_list(w->value, label));
    warnings = std::move(list);
  }
  return PartResult{std::move(entries), std::move(floor_entries), std::move(warnings)};
}

// Walks the groups and `merged` in step: a group with one chunk is borrowed unchanged, and each
// multi-chunk group takes the next joined text, which is moved out of `merged`.
void write_floors_object(Splice& out, std::span<const FloorGroup> groups,
                         std::span<std::string> merged) {
  out.append('{');
  std::size_t next = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i != 0) out.append(',');
    out.append_json_string(groups[i].key);
    out.append(':');
    if (groups[i].chunks.size() == 1) {
      out.borrow(groups[i].chunks[0]);
    } else {
      out.adopt(std::move(merged[next++]));
    }
  }
  out.append('}');
}

Result<Splice, FieldError> merge_parts_json(const PartsPlan& plan,
                                            std::span<const std::string_view> results) {
  // An empty plan is refused before the count check, so the count error always reports a non-zero
  // plan size.
  if (plan.parts.empty()) return fail(merge_error(JoinText::NoParts));
  if (results.size() != plan.parts.size()) {
    return fail(merge_error(JoinText::ResultCount,
                            {.n5 = plan.parts.size(), .n6 = results.size()}));
  }
  // One part needs no tier-specific join, whatever the tier.
  if (plan.parts.size() == 1) return merge_one_part(plan.parts[0], results[0]);
  if (plan.tier == "buildings") {
    // The buildings join yields one owned string, which the Splice adopts as its only piece.
    OM_JOIN_TRY(joined, merge_buildings_json(plan, results));
    Splice out;
    out.adopt(std::move(joined));
    return out;
  }
  return merge_floor_parts(plan, results);
}

}  // namespace om::interior
