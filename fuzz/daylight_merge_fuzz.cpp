// The joins of part results. Byte 0 picks the road:
//   even: the chunk merge of a split floor. The rest is cut at 0x00 bytes: first the planned
//         ranges as decimal numbers (start end start end ...), then one chunk text per piece.
//         A refusal names the floor; its rooms with sensors are rooms of room-meta, and when
//         every chunk is JSON the joined floor is one JSON object with an "output" list.
//   odd:  the frame join. Byte 1 picks a plan (three floors parts with a split floor, a
//         buildings plan, one part); the rest is one result per part, each a little-endian
//         u32 length then its bytes (frames or worker JSON). A refusal is a non-empty text; a
//         joined frame reads back under the daylight limits and describes itself as JSON.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binary_result/daylight/json_out.h"
#include "binary_result/daylight/view.h"
#include "fuzz_check.h"
#include "interior_parts/merge.h"
#include "interior_parts/merge_binary.h"
#include "interior_parts/range_merge.h"
#include "json/json_reader.h"

using om::fuzz::require;
namespace interior = om::interior;

namespace {

void chunk_road(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t cut; (cut = text.find('\0')) != std::string_view::npos && pieces.size() < 8;) {
    pieces.push_back(text.substr(0, cut));
    text.remove_prefix(cut + 1);
  }
  pieces.push_back(text);
  std::vector<interior::ChunkRange> planned;
  std::vector<std::uint64_t> numbers;
  std::uint64_t n = 0;
  bool in_number = false;
  for (char c : pieces[0]) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
      in_number = true;
    } else if (in_number) {
      numbers.push_back(n);
      n = 0;
      in_number = false;
    }
  }
  if (in_number) numbers.push_back(n);
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) planned.emplace_back(numbers[i], numbers[i + 1]);
  const std::vector<std::string_view> chunks(pieces.begin() + 1, pieces.end());
  auto merged = interior::merge_floor_fast("F", chunks, planned);
  if (!merged) {
    require(merged.error().message.rfind("floor F: ", 0) == 0);
    return;
  }
  const auto& w = merged.value().warnings;
  require(w.rooms_with_sensors.size() <= w.all_rooms.size());
  // Number texts are copied unchecked (the join reads them inside results that were checked as
  // JSON): the output is JSON when the chunks are.
  for (std::string_view c : chunks) {
    if (!om::json::parse(c).ok()) return;
  }
  auto doc = om::json::parse(merged.value().text);
  require(doc.ok() && doc.value().root().is_object());
  auto output = doc.value().root().find("output");
  require(output.has_value() && output->is_array());
}

std::vector<std::string_view> length_prefixed(std::string_view text, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() < count && text.size() >= 4) {
    std::uint32_t n = 0;
    std::memcpy(&n, text.data(), 4);
    text.remove_prefix(4);
    const std::size_t take = std::min<std::size_t>(n, text.size());
    out.push_back(text.substr(0, take));
    text.remove_prefix(take);
  }
  return out;
}

interior::Part floor_part(std::string key, std::vector<std::string> floors, bool range,
                          std::uint64_t start, std::uint64_t end) {
  interior::Part p;
  p.key = std::move(key);
  std::vector<interior::SelectorJson> selectors;
  for (const std::string& f : floors) selectors.push_back({"\"" + f + "\""});
  p.floors = std::move(selectors);
  p.floor_keys.value = std::move(floors);
  if (range) {
    om::json::Tuple<om::json::Usize, 2> t;
    t.items[0].value = start;
    t.items[1].value = end;
    p.range = t;
  }
  return p;
}

interior::PartsPlan plan_of(std::uint8_t pick) {
  interior::PartsPlan plan;
  plan.tier = "floors";
  switch (pick % 3) {
    case 0:
      plan.parts = {floor_part("part0", {"0"}, false, 0, 0), floor_part("part1", {"1"}, true, 0, 2),
                    floor_part("part2", {"1"}, true, 2, 4)};
      break;
    case 1: {
      plan.tier = "buildings";
      interior::Part a, b;
      a.key = "part0";
      a.building_floors = std::vector<interior::BuildingFloors>{{"B1", {}, {"1", "2"}}};
      b.key = "part1";
      b.building_floors =
          std::vector<interior::BuildingFloors>{{"B2", {}, {"1"}}, {"B1", {}, {"3"}}};
      plan.parts = {a, b};
      break;
    }
    default:
      plan.parts = {floor_part("part0", {"0"}, false, 0, 0)};
  }
  return plan;
}

void frame_road(std::string_view text) {
  if (text.empty()) return;
  const interior::PartsPlan plan = plan_of(static_cast<std::uint8_t>(text[0]));
  text.remove_prefix(1);
  const std::vector<std::string_view> results = length_prefixed(text, plan.parts.size());
  std::vector<std::span<const std::uint8_t>> parts;
  for (std::string_view r : results) {
    parts.push_back({reinterpret_cast<const std::uint8_t*>(r.data()), r.size()});
  }
  auto frame = interior::daylight_merge_binary(plan, parts);
  if (!frame) {
    require(!frame.error().message.empty());
    return;
  }
  auto view = om::result::daylight_view_from_frame(frame.value().span(),
                                                   om::result::DAYLIGHT_FRAME_LIMITS);
  require(view.ok());
  require(!om::result::daylight_json_from_view(view.value()).empty());
  // The JSON join of the same JSON results must not crash either; its outcome may differ.
  (void)interior::merge_parts_json(plan, results);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    chunk_road(text);
  } else {
    frame_road(text);
  }
  return 0;
}
