// A part's request body, floors form: the request's own members, each value copied as its
// bytes, with only `floors` (and, for a range part, `sensor-range`) rewritten. The buildings
// form is in buildings_plan.cpp.

#include "interior_parts/buildings_plan.h"
#include "interior_parts/merge.h"
#include "interior_parts/parts_texts.h"
#include "interior_parts/plan.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::interior {

namespace {

constexpr std::string_view kFloors = "floors";
constexpr std::string_view kSensorRange = "sensor-range";

bool names_member(std::span<const ObjectEntry> entries, std::string_view key) {
  for (const ObjectEntry& e : entries) {
    if (e.key == key) return true;
  }
  return false;
}

}  // namespace

void append_floors_text(std::string& out, std::span<const SelectorJson> selectors) {
  out += '[';
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    if (i != 0) out += ',';
    out += selectors[i].text;
  }
  out += ']';
}

Result<Splice, FieldError> floors_part_body(std::string_view request_text, const Part& part) {
  auto read = read_object_entries(request_text, parts_text(PartsText::RequestLabel));
  if (!read) return fail(std::move(read).error());
  const std::vector<ObjectEntry>& entries = read.value();

  std::string floors;
  if (part.floors) {
    if (!names_member(entries, kFloors)) {
      return fail(request_error(parts_text(PartsText::NoFloorsList)));
    }
    floors.reserve(128);
    append_floors_text(floors, *part.floors);
  }
  std::string range;
  if (part.range) {
    // A plan never holds such a part, but a caller can hand one in: it is the caller's
    // malformed argument, refused like any other.
    if (!part.floors || part.floors->empty()) {
      return fail(request_error(parts_text(PartsText::RangeWithoutFloor)));
    }
    range = "{\"floor\":";
    range += part.floors->front().text;
    range += ",\"start\":";
    text::append_u64(range, part.range->items[0].value);
    range += ",\"end\":";
    text::append_u64(range, part.range->items[1].value);
    range += '}';
  }

  Splice out;
  out.append('{');
  bool first = true;
  for (const ObjectEntry& e : entries) {
    if (part.range && e.key == kSensorRange) continue;
    if (!first) out.append(',');
    first = false;
    out.append_json_string(e.key);
    out.append(':');
    if (part.floors && e.key == kFloors) {
      out.append(floors);
    } else {
      out.borrow(e.value);
    }
  }
  if (part.range) {
    if (!first) out.append(',');
    out.append_json_string(kSensorRange);
    out.append(':');
    out.append(range);
  }
  out.append('}');
  return out;
}

Result<Splice, FieldError> daylight_part_body(std::string_view request_text,
                                              const Part& part) {
  if (part.building_floors) return buildings_part_body(request_text, *part.building_floors);
  return floors_part_body(request_text, part);
}

}  // namespace om::interior
