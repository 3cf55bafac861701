// The plan document: its writer and its readers. The readers are the typed records of
// json/json_record.h, so a plan reads the same in its object and its array form and every
// refusal carries the reader's position; they make no semantic checks.

#include "interior_parts/plan.h"

#include "json/compact_writer.h"
#include "text/number_text.h"

namespace om::json {

// Any JSON value is accepted and kept only as its compact text. Floats use the compact layout, so
// a later write reproduces the same bytes.
bool Reader<interior::SelectorJson>::read(RecordReader& r, interior::SelectorJson& out) {
  OwnedValue value;
  if (!r.read_generic(value)) return false;
  out.text = compact_text(value.value(), text::FloatLayout::Compact);
  return true;
}

}  // namespace om::json

namespace om::interior {

namespace {

// Writes each text as a JSON string, escaped by the stream.
void write_strings(json::CompactStream& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const std::string& t : texts) w.string(t);
  w.end_array();
}

// Selector texts are already JSON, so they are written raw rather than as quoted strings.
void write_selectors(json::CompactStream& w, const std::vector<SelectorJson>& selectors) {
  w.begin_array();
  for (const SelectorJson& s : selectors) w.json_text(s.text);
  w.end_array();
}

// Member order matches the `Part` record's field order. `floor_keys` is always written, even when
// empty. An absent `floors` becomes null, while an absent `range` or `building_floors` is left
// out.
void write_part(json::CompactStream& w, const Part& part) {
  w.begin_object();
  w.key("key");
  w.string(part.key);
  w.key("floors");
  if (part.floors) {
    write_selectors(w, *part.floors);
  } else {
    w.null();
  }
  w.key("floor_keys");
  write_strings(w, part.floor_keys.value);
  w.key("sensors");
  w.u64(part.sensors.value);
  if (part.range) {
    w.key("range");
    w.begin_array();
    w.u64(part.range->items[0].value);
    w.u64(part.range->items[1].value);
    w.end_array();
  }
  if (part.building_floors) {
    w.key("building_floors");
    w.begin_array();
    for (const BuildingFloors& b : *part.building_floors) {
      w.begin_object();
      w.key("building");
      w.string(b.building);
      w.key("floors");
      write_selectors(w, b.floors);
      w.key("keys");
      write_strings(w, b.keys);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

// Keeps only the reader's message text, so callers get a plain string refusal.
template <class T>
Result<T, std::string> read_whole(std::string_view text) {
  auto read = json::read_typed<T>(text);
  if (!read) return fail(read.error().message());
  return std::move(read).value();
}

}  // namespace

std::string write_parts_plan(const PartsPlan& plan) {
  std::string out;
  // A size guess only: 4 parts reserve 640 bytes. The string grows past it as needed.
  out.reserve(256 + 96 * plan.parts.size());
  json::CompactStream w(out, text::FloatLayout::Compact);
  w.begin_object();
  w.key("tier");
  w.string(plan.tier);
  w.key("target");
  w.u64(plan.target.value);
  w.key("total_sensors");
  w.u64(plan.total_sensors.value);
  w.key("parts");
  w.begin_array();
  for (const Part& part : plan.parts) write_part(w, part);
  w.end_array();
  w.key("unsplit_reason");
  if (plan.unsplit_reason) {
    w.string(*plan.unsplit_reason);
  } else {
    w.null();
  }
  w.key("notes");
  write_strings(w, plan.notes.value);
  w.end_object();
  return out;
}

Result<PartsPlan, std::string> read_parts_plan(std::string_view text) {
  return read_whole<PartsPlan>(text);
}

Result<Part, std::string> read_part(std::string_view text) { return read_whole<Part>(text); }

// Exposes the generic optional-list reader for `BuildingFloors` to code outside this file.
bool read_building_floors_list(json::RecordReader& reader,
                               std::optional<std::vector<BuildingFloors>>& out) {
  return json::Reader<std::optional<std::vector<BuildingFloors>>>::read(reader, out);
}

// For example, position 12 gives "part12".
std::string part_key(std::size_t position) {
  std::string key = "part";
  text::append_u64(key, position);
  return key;
}

PartsPlan one_part_plan(std::string_view tier, std::uint64_t target, std::uint64_t total,
                        std::optional<std::string> reason, std::vector<std::string> notes) {
  PartsPlan plan;
  plan.tier = tier;
  plan.target.value = target;
  plan.total_sensors.value = total;
  // The single part has no `floors` (written as null) and no `range`. Its key is "part0" and its
  // sensor count is the whole total.
  Part& whole = plan.parts.emplace_back();
  whole.key = part_key(0);
  whole.sensors.value = total;
  plan.unsplit_reason = std::move(reason);
  plan.notes.value = std::move(notes);
  return plan;
}

}  // namespace om::interior
