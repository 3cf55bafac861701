/*
 * Builds the shared inputs for the frame and JSON join tests. floor_part makes a Part from floor
 * keys and an optional sensor range, and three_part_plan combines three such parts. chunk() and
 * the string constants give the worker texts for those parts, with byte offsets the tests compute
 * from these same strings. The warning texts are repeated across results so the tests can check
 * how each join drops duplicates and places range-floor warnings.
 */
#pragma once
// A request run as three parts, in the worker's JSON: part0 answers floor "0" whole (with a
// room), part1 and part2 the two sensor ranges of floor "1" (room-meta, sensors with df and
// df-raw, df only, and df-base only; one sensor in no room). Shared by the tests of both joins.

#include <string>
#include <vector>

#include "interior_parts/plan.h"

namespace om::interior::join_fixture {

// Each floor is recorded twice: as a quoted JSON string literal among the selectors, and as the
// plain key in floor_keys. When a range is given, it becomes the part's two-item start/end tuple.
inline Part floor_part(std::string key, std::vector<std::string> floors,
                       std::optional<std::pair<std::uint64_t, std::uint64_t>> range = {}) {
  Part p;
  p.key = std::move(key);
  std::vector<SelectorJson> selectors;
  for (const std::string& f : floors) selectors.push_back({"\"" + f + "\""});
  p.floors = std::move(selectors);
  p.floor_keys.value = std::move(floors);
  if (range) {
    json::Tuple<json::Usize, 2> t;
    t.items[0].value = range->first;
    t.items[1].value = range->second;
    p.range = t;
  }
  return p;
}

inline PartsPlan three_part_plan() {
  PartsPlan plan;
  plan.tier = "floors";
  // part1 and part2 split floor "1" into sensors 0..2 and 2..4, which matches the start, end and
  // total of 4 that chunk() writes.
  plan.parts = {floor_part("part0", {"0"}), floor_part("part1", {"1"}, {{0, 2}}),
                floor_part("part2", {"1"}, {{2, 4}})};
  return plan;
}

inline const std::string kClosedR1 =
    "room 'Room 1' (r1) has no closed mesh: its internal reflection uses the floor-wide estimate";
inline const std::string kWindowR2 =
    "room 'Empty' (r2) has no window attributed to it: no internal reflection";

inline const std::string kWholeFloor =
    R"({"output":[{"x":0.0,"y":0.0,"z":0.0,"df":1.5,"room":"a"}],"min-legend":0,"max-legend":100,)"
    R"("rooms":{"a":{"name":"A","sensors":1,"mean-df":1.5,"median-df":1.5,"min-df":1.5,)"
    R"("max-df":1.5,"area-pct-df-ge-2":0.0,"window-area":1.0,"floor-area":4.0,"irc":0.25}},)"
    R"("mean-df":1.5,"mean-df-all":1.5})";

inline const std::string kRoomMeta =
    R"({"r1":{"name":"Room 1","window-area":2.0,"floor-area":20.0,"irc":0.5},)"
    R"("r2":{"name":"Empty","window-area":1.0,"floor-area":5.0,"irc":0.1}})";

// Every chunk writes total 4 and the same irc-floor-wide terms and room-meta, so chunks of one
// floor agree. Only the sensors, the range and free-count vary between them.
inline std::string chunk(const std::string& sensors, int start, int end, int free_count) {
  return R"({"output":[)" + sensors +
         R"(],"min-legend":0,"max-legend":100,"sensor-range":{"start":)" + std::to_string(start) +
         R"(,"end":)" + std::to_string(end) +
         R"(,"total":4},"irc-floor-wide":{"window-area":10.0,"floor-area":40.0,"rho-avg":0.5,)"
         R"("sum-sc":1.0,"count":2,"free-count":)" +
         std::to_string(free_count) + R"(},"room-meta":)" + kRoomMeta + "}";
}

// kChunk1 holds one r1 sensor with df and df-raw and one roomless sensor with only df-base. Its
// free-count is 1, against 0 in kChunk2.
inline const std::string kChunk1 = chunk(
    R"({"x":0.5,"y":0.5,"z":1.0,"room":"r1","sc":0.5,"df":1.235,"df-raw":1.23456},)"
    R"({"x":1.5,"y":0.5,"z":1.0,"room":null,"sc":0.5,"df-base":150.0})",
    0, 2, 1);
inline const std::string kChunk2 = chunk(
    R"({"x":0.5,"y":1.5,"z":1.0,"room":"r1","sc":0.5,"df-base":250.5},)"
    R"({"x":1.5,"y":1.5,"z":1.0,"room":"r1","sc":0.5,"df":3.0})",
    2, 4, 0);

// part1 repeats part0's "w0", and part1 and part2 both carry kClosedR1, so the joined warnings
// must drop repeats.
inline std::vector<std::string> three_results() {
  return {R"({"floors":{"0":)" + kWholeFloor + R"(},"warnings":["w0"]})",
          R"({"floors":{"1":)" + kChunk1 + R"(},"warnings":[")" + kClosedR1 + R"(",")" + kWindowR2 +
              R"(","w0"]})",
          R"({"floors":{"1":)" + kChunk2 + R"(},"warnings":[")" + kClosedR1 + R"(","w2"]})"};
}

}  // namespace om::interior::join_fixture
