// The plan of a request run as parts: the document's bytes, its readers' texts, the packing of
// counted floors in both tiers, and daylight_parts from reading to refusals.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "interior_parts/buildings_plan.h"
#include "interior_parts/plan.h"
#include "interior_parts/storeys.h"

namespace om::interior {
namespace {

// A reader's text without its trailing " at line 1 column N", and whether it had one.
std::pair<std::string, bool> without_position(const std::string& text) {
  const std::string marker = " at line 1 column ";
  // rfind takes the last occurrence, so a phrase like the marker inside the message itself is not
  // where the cut happens.
  const std::size_t at = text.rfind(marker);
  if (at == std::string::npos) return {text, false};
  const std::size_t digits = at + marker.size();
  // A marker at the very end with no digits after it is not a position.
  if (digits == text.size()) return {text, false};
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return {text, false};
  }
  return {text.substr(0, at), true};
}

// Expected bytes for two_storeys with floors [0,1] at target 300: floor 0 has 120 sensors and fits
// whole in part0; floor 1 has 500, above the target, so it is cut into ranges [0,300] and
// [300,500]; 120 + 500 gives total_sensors 620.
constexpr std::string_view kSplitPlan =
    R"({"tier":"floors","target":300,"total_sensors":620,"parts":[{"key":"part0","floors":[0],)"
    R"("floor_keys":["0"],"sensors":120},{"key":"part1","floors":[1],"floor_keys":["1"],)"
    R"("sensors":300,"range":[0,300]},{"key":"part2","floors":[1],"floor_keys":["1"],)"
    R"("sensors":200,"range":[300,500]}],"unsplit_reason":null,"notes":[]})";
// Expected bytes for one floor of 620 sensors at PART_SENSOR_TARGET, which the written target
// shows as 300000. Being under the target, it stays one part with null floors and empty
// floor_keys.
constexpr std::string_view kOnePartPlan =
    R"({"tier":"floor","target":300000,"total_sensors":620,"parts":[{"key":"part0",)"
    R"("floors":null,"floor_keys":[],"sensors":620}],"unsplit_reason":null,"notes":[]})";

// A floor barrier over the rectangle [0, w] x [0, h] at height z.
std::string slab(double w, double h, double z = 0) {
  // std::to_string writes six decimals, so 12.5 becomes "12.500000", which is still a valid JSON
  // number.
  const std::string W = std::to_string(w), H = std::to_string(h), Z = std::to_string(z);
  // The coordinates are the four corners (0,0), (w,0), (w,h) and (0,h), each at height z,
  // flattened as x,y,z. The indices 0,1,2 and 0,2,3 are the two triangles that cover the
  // rectangle.
  return R"({"category":"floor","geometry":{"payload":{"coordinates":[0,0,)" + Z + "," + W +
         ",0," + Z + "," + W + "," + H + "," + Z + ",0," + H + "," + Z +
         R"(],"indices":[0,1,2,0,2,3]}}})";
}

// Two storeys: 5 x 6 m (120 sensors at 0.5 m) under 10 x 12.5 m (500 sensors).
std::string two_storeys(std::string_view members) {
  // members is spliced in verbatim after a comma, so it must be one or more members with no
  // leading comma. An empty string would leave "},}" and an invalid request. Counts at 0.5 m: 5 x
  // 6 m is 10 x 12 = 120 sensors, and 10 x 12.5 m is 20 x 25 = 500.
  return R"({"barriers":{"a":)" + slab(5, 6) + R"(,"b":)" + slab(10, 12.5, 3) + "}," +
         std::string(members) + "}";
}

// On a refusal, a test failure is recorded and an empty string is returned, so the caller's
// comparison fails too instead of reading an error as a value.
std::string plan_of(const std::string& request, std::uint64_t target) {
  auto plan = daylight_parts(request, target);
  EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error().message);
  return plan.ok() ? plan.value() : std::string();
}

// The selector must be built before key is moved from. It is the key's JSON string text: key "0"
// gives selector "\"0\"". BuildingsTierPacking compares building_floors against exactly that form.
FloorCount floor(std::string key, std::uint64_t sensors, std::optional<std::string> building = {}) {
  FloorCount f;
  f.selector = "\"" + key + "\"";
  f.key = std::move(key);
  f.sensors = sensors;
  f.building = std::move(building);
  return f;
}

// Shape keeps only what the packing tests assert: keys, sensor count and optional [start, end).
// The defaulted == compares all three members.
struct Shape {
  std::vector<std::string> keys;
  std::uint64_t sensors;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  friend bool operator==(const Shape&, const Shape&) = default;
};

// Floors and building entries are dropped, so packing expectations for both tiers can be written
// as keys, counts and ranges only.
std::vector<Shape> shapes(const std::vector<Part>& parts) {
  std::vector<Shape> out;
  for (const Part& p : parts) {
    Shape s{p.floor_keys.value, p.sensors.value, std::nullopt};
    // items[0] and items[1] are the range's start and end; a part without a range leaves s.range
    // empty.
    if (p.range) s.range = {{p.range->items[0].value, p.range->items[1].value}};
    out.push_back(std::move(s));
  }
  return out;
}

// Two storeys at target 300 must give the split plan exactly. The one-floor case is 10 x 15.5 m,
// which is 20 x 31 = 620 sensors.
TEST(PartsPlan, BothPlansByteForByteFromCountedRectangles) {
  EXPECT_EQ(plan_of(two_storeys(R"("floors":[0,1])"), 300), kSplitPlan);
  // One floor of 10 x 15.5 m: 620 sensors.
  EXPECT_EQ(plan_of(R"({"floor-uuid":"c","barriers":{"c":)" + slab(10, 15.5) + "}}",
                    PART_SENSOR_TARGET),
            kOnePartPlan);
}

// For texts already in written form, reading and writing again must reproduce every byte.
TEST(PartsPlan, WriteReadWriteIsIdentical) {
  for (const std::string_view text : {kSplitPlan, kOnePartPlan}) {
    auto plan = read_parts_plan(text);
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(write_parts_plan(plan.value()), text);
  }
  // Selectors of every JSON kind come back compact; a buildings plan keeps its entries.
  const std::string buildings =
      R"({"tier":"buildings","target":5,"total_sensors":3,"parts":[{"key":"part0","floors":null,)"
      R"("floor_keys":["B\"1::0","B2::x"],"sensors":3,"building_floors":[{"building":"B\"1",)"
      R"("floors":[0],"keys":["0"]},{"building":"B2","floors":["x",2.0,-3,1e300,{"b":[true,null]}],)"
      R"("keys":["x"]}]}],"unsplit_reason":"why\u0001","notes":["a\tb"]})";
  // This plan mixes string, float, negative, huge and object selectors, an escaped building name,
  // and control characters in the reason and notes.
  auto plan = read_parts_plan(buildings);
  ASSERT_TRUE(plan.ok()) << plan.error();
  const std::string once = write_parts_plan(plan.value());
  auto again = read_parts_plan(once);
  ASSERT_TRUE(again.ok());
  // The reread plan must equal the first read, so every field survives a write.
  EXPECT_EQ(again.value(), plan.value());
  EXPECT_EQ(write_parts_plan(again.value()), once);
  // The expression rebuilds the input text unchanged. The check is therefore that the written plan
  // equals the input, with 1e300 written back as given rather than through a double.
  EXPECT_EQ(once, buildings.substr(0, buildings.find("1e300")) + "1e300" +
                      buildings.substr(buildings.find("1e300") + 5));
}

TEST(PartsPlan, ReaderTexts) {
  struct Case {
    std::string text, message;
  };
  const std::string head = R"({"tier":"floors","target":1,"total_sensors":0,"parts":[)";
  const std::string tail = R"(]})";
  // The cases cover the wrong top-level kind, a duplicate member, a missing tier, and a null where
  // notes needs a list. They also cover too-short array forms, sensors that are float, negative or
  // a string, and a range as an object, too short or too long, plus trailing text. A 4-element
  // plan array is refused, though ReaderDefaultsAndAccepts shows 5 elements are enough. A Part
  // array of 1 or 2 elements is refused, while 4 are accepted.
  const Case cases[] = {
      {"\"x\"", "invalid type: string \"x\", expected struct PartsPlan"},
      {"3", "invalid type: integer `3`, expected struct PartsPlan"},
      {R"({"tier":"a","tier":"b"})", "duplicate field `tier`"},
      {R"({"total_sensors":0,"parts":[]})", "missing field `tier`"},
      {R"({"tier":"a","target":1,"total_sensors":0,"parts":[],"notes":null})",
       "invalid type: null, expected a sequence"},
      {R"(["floors",300,0,[]])",
       "invalid length 4, expected struct PartsPlan with 6 elements"},
      {head + R"({"key":"p","sensors":1.0})" + tail,
       "invalid type: floating point `1.0`, expected usize"},
      {head + R"({"key":"p","sensors":-1})" + tail,
       "invalid value: integer `-1`, expected usize"},
      {head + R"({"key":"p","sensors":"5"})" + tail,
       "invalid type: string \"5\", expected usize"},
      {head + R"({"key":"p","sensors":1,"range":{"start":0,"end":10}})" + tail,
       "invalid type: map, expected a tuple of size 2"},
      {head + R"({"key":"p","sensors":1,"range":[5]})" + tail,
       "invalid length 1, expected a tuple of size 2"},
      {head + R"({"key":"p","sensors":1,"range":[5,6,7]})" + tail,
       "trailing characters"},
      {head + R"(["p"])" + tail,
       "invalid length 1, expected struct Part with 6 elements"},
      {head + R"(["p",null])" + tail,
       "invalid length 2, expected struct Part with 6 elements"},
      {head + R"({"key":"p","sensors":1,"building_floors":[{"building":"b","floors":[]}]})" +
           tail,
       "missing field `keys`"},
      {head + tail + " x", "trailing characters"},
  };
  // Every text ends with the reader's position, which is its own business.
  for (const Case& c : cases) {
    auto r = read_parts_plan(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    const auto [message, positioned] = without_position(r.error());
    EXPECT_TRUE(positioned) << r.error();
    EXPECT_EQ(message, c.message) << c.text;
  }
}

TEST(PartsPlan, ReaderDefaultsAndAccepts) {
  // Five elements are accepted: the missing notes element defaults to empty, and a null
  // unsplit_reason reads as absent.
  auto arrays = read_parts_plan(R"(["floors",300,0,[],null])");
  ASSERT_TRUE(arrays.ok()) << arrays.error();
  EXPECT_EQ(arrays.value().tier, "floors");
  EXPECT_TRUE(arrays.value().parts.empty());
  EXPECT_FALSE(arrays.value().unsplit_reason.has_value());

  // The object form tolerates unknown members (version, x), members in any order, a null range and
  // trailing whitespace. Parts may be objects or arrays in one list.
  auto plan = read_parts_plan(
      R"({"version":2,"parts":[{"key":"a","sensors":18446744073709551615,"range":null,"x":[{}]},)"
      R"({"floors":null,"key":"b","sensors":0},["c",null,[],3]],"total_sensors":9,)"
      R"("target":0,"tier":"t"})"
      "\n");
  ASSERT_TRUE(plan.ok()) << plan.error();
  const PartsPlan& p = plan.value();
  EXPECT_TRUE(p.notes.value.empty());
  EXPECT_FALSE(p.unsplit_reason.has_value());
  ASSERT_EQ(p.parts.size(), 3u);
  // 18446744073709551615 is UINT64_MAX and must be read exactly.
  EXPECT_EQ(p.parts[0].sensors.value, 18446744073709551615u);
  // Floors that are null or absent both read as no value, and so does a null range.
  for (const Part& part : p.parts) {
    EXPECT_FALSE(part.floors.has_value());
    EXPECT_FALSE(part.range.has_value());
  }
  // Absent and null floors both write back as null; absent ranges are left out.
  EXPECT_EQ(write_parts_plan(p),
            R"({"tier":"t","target":0,"total_sensors":9,"parts":[{"key":"a","floors":null,)"
            R"("floor_keys":[],"sensors":18446744073709551615},{"key":"b","floors":null,)"
            R"("floor_keys":[],"sensors":0},{"key":"c","floors":null,"floor_keys":[],)"
            R"("sensors":3}],"unsplit_reason":null,"notes":[]})");
  // The array form of a Part takes its range as the fifth element, and trailing spaces, tabs and
  // newlines are allowed.
  auto part = read_part(" [\"k\", [1], [\"1\"], 4, [0, 4]] \t\r\n");
  ASSERT_TRUE(part.ok()) << part.error();
  EXPECT_EQ(part.value().range->items[1].value, 4u);
  // Two values in one text are refused.
  EXPECT_FALSE(read_part(R"({"key":"k","sensors":1} {})").ok());
}

TEST(PartsPlan, FloorsTierPacking) {
  using R = std::pair<std::uint64_t, std::uint64_t>;
  // Floors are taken by value, so each call packs its own list.
  const auto pack = [](std::vector<FloorCount> floors, std::uint64_t target) {
    return shapes(pack_floor_parts(floors, target));
  };
  // T + 1 sensors: two ranges; exactly T: one whole floor.
  EXPECT_EQ(pack({floor("a", 301)}, 300),
            (std::vector<Shape>{{{"a"}, 300, R{0, 300}}, {{"a"}, 1, R{300, 301}}}));
  EXPECT_EQ(pack({floor("a", 300)}, 300), (std::vector<Shape>{{{"a"}, 300, {}}}));
  // A floor of exactly T joins an open part that holds only floors without sensors.
  EXPECT_EQ(pack({floor("z", 0), floor("y", 0), floor("a", 300), floor("b", 1)}, 300),
            (std::vector<Shape>{{{"z", "y", "a"}, 300, {}}, {{"b"}, 1, {}}}));
  // T = 1: one-sensor ranges; 0 and 1 sensor floors stay whole, a 0 joins the open part.
  EXPECT_EQ(pack({floor("a", 3), floor("b", 1), floor("c", 0), floor("d", 1)}, 1),
            (std::vector<Shape>{{{"a"}, 1, R{0, 1}},
                                {{"a"}, 1, R{1, 2}},
                                {{"a"}, 1, R{2, 3}},
                                {{"b", "c"}, 1, {}},
                                {{"d"}, 1, {}}}));
  // Ranges are sized by the target, not balanced; parts keep the floor order.
  EXPECT_EQ(pack({floor("a", 200000), floor("b", 100000), floor("c", 700000), floor("d", 1)},
                 PART_SENSOR_TARGET),
            (std::vector<Shape>{{{"a", "b"}, 300000, {}},
                                {{"c"}, 300000, R{0, 300000}},
                                {{"c"}, 300000, R{300000, 600000}},
                                {{"c"}, 100000, R{600000, 700000}},
                                {{"d"}, 1, {}}}));
  // The largest target and sensor counts do not wrap.
  const std::uint64_t max = UINT64_MAX;
  // With target max - 1, a floor of max sensors splits into [0, max-1] and [max-1, max] without
  // wrapping. The next floor of max - 1 then fills a part of its own.
  EXPECT_EQ(pack({floor("a", max), floor("b", max - 1)}, max - 1),
            (std::vector<Shape>{{{"a"}, max - 1, R{0, max - 1}},
                                {{"a"}, 1, R{max - 1, max}},
                                {{"b"}, max - 1, {}}}));
  // Adding the 1-sensor part's count to a floor of max would exceed the target and wrap, so b must
  // start its own part, and each stays whole.
  EXPECT_EQ(pack({floor("a", 1), floor("b", max)}, max),
            (std::vector<Shape>{{{"a"}, 1, {}}, {{"b"}, max, {}}}));
}

TEST(PartsPlan, BuildingsTierPacking) {
  const auto pack = [](std::vector<FloorCount> floors, std::uint64_t target) {
    return pack_building_floors(floors, target);
  };
  const std::vector<Part> one =
      pack({floor("0", 100, "B1"), floor("1", 150, "B1"), floor("0", 40, "B2")}, 300);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].sensors.value, 290u);
  EXPECT_EQ(one[0].floor_keys.value, (std::vector<std::string>{"B1::0", "B1::1", "B2::0"}));
  EXPECT_FALSE(one[0].floors.has_value());
  // There is one entry per building, holding its selectors and plain keys in floor order.
  EXPECT_EQ(*one[0].building_floors,
            (std::vector<BuildingFloors>{{"B1", {{"\"0\""}, {"\"1\""}}, {"0", "1"}},
                                         {"B2", {{"\"0\""}}, {"0"}}}));
  // A floor above the target stands alone and whole; the floors around it go elsewhere.
  EXPECT_EQ(shapes(pack({floor("0", 10, "A"), floor("1", 400, "A"), floor("2", 10, "A")}, 300)),
            (std::vector<Shape>{{{"A::0"}, 10, {}}, {{"A::1"}, 400, {}}, {{"A::2"}, 10, {}}}));
  // A building that comes back after another gets a second entry in the same part.
  const std::vector<Part> back = pack({floor("0", 1, "A"), floor("0", 1, "B"), floor("1", 1, "A")}, 9);
  // A, B, A gives three runs, so three entries for two buildings.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].building_floors->size(), 3u);
  // No floor at all still gives one empty part.
  const std::vector<Part> none = pack({}, 9);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].building_floors.has_value() && none[0].building_floors->empty());
  EXPECT_EQ(none[0].sensors.value, 0u);
}

TEST(PartsPlan, RepeatReasonsQuoteTheirIds) {
  // Key "3" is caught even with another floor between its two rows. The key is quoted as a JSON
  // string.
  EXPECT_EQ(floors_repeat_reason(std::vector<FloorCount>{floor("3", 1), floor("x", 1), floor("3", 1)}),
            "floors names the result key \"3\" twice; the request stays one part");
  EXPECT_EQ(floors_repeat_reason(std::vector<FloorCount>{floor("3", 1), floor("4", 1)}), std::nullopt);
  // The building name is quoted with JSON escapes, so a tab reads \t in the reason.
  EXPECT_EQ(buildings_repeat_reason(std::vector<FloorCount>{floor("0", 1, "B\t1"), floor("0", 1, "B2"),
                                                         floor("0", 1, "B\t1")}),
            "building \"B\\t1\" names the result key \"0\" twice; the request stays one part");
  // The same key under different buildings is not a repeat.
  EXPECT_EQ(buildings_repeat_reason(std::vector<FloorCount>{floor("0", 1, "A"), floor("0", 1, "B")}),
            std::nullopt);
  // The count tags every row of this tier; a row without its building is a fault, not input.
  EXPECT_THROW(buildings_repeat_reason(std::vector<FloorCount>{floor("0", 1)}), std::logic_error);
}

TEST(PartsPlan, DaylightPartsRefusalsInOrder) {
  const auto refusal = [](std::string_view request, std::uint64_t target) {
    auto r = daylight_parts(request, target);
    return r.ok() ? std::string("<ok>") : r.error().message;
  };
  // The order of checks shows here: kind before target, since "[1]" with target 0 names the
  // object, not the target.
  EXPECT_EQ(refusal("[1]", 0), "the request is not a JSON object");
  EXPECT_EQ(refusal("{", 0).rfind("the request is not JSON: ", 0), 0u);
  // The target is checked before the floors list: with the same empty list, target 0 names the
  // target and target 1 names the floors.
  EXPECT_EQ(refusal(R"({"floors":[]})", 0), "the part sensor target must be at least 1");
  EXPECT_EQ(refusal(R"({"floors":[]})", 1),
            "floors must be a non-empty list of floor-index integers or floor-uuid strings");
}

TEST(PartsPlan, DaylightPartsByTier) {
  // A repeated floor keeps one part, with the floors reason.
  EXPECT_EQ(plan_of(two_storeys(R"("floors":[1,0,1])"), 300),
            R"({"tier":"floors","target":300,"total_sensors":1120,"parts":[{"key":"part0",)"
            R"("floors":null,"floor_keys":[],"sensors":1120}],"unsplit_reason":"floors names )"
            R"(the result key \"1\" twice; the request stays one part","notes":[]})");
  // The grid-size note stands in every kind of plan.
  const std::string note = R"("notes":["grid-size \"x\" is not a positive finite number in )"
                           R"(meters; using the default 0.5 m"]})";
  // The floors-split, floors-repeat and single-floor forms all carry the same note.
  for (const std::string& members :
       {std::string(R"("grid-size":"x","floors":[0,1])"), std::string(R"("grid-size":"x","floors":[0,0])"),
        std::string(R"("grid-size":"x","floor-index":1)")}) {
    // notes is the last member, so comparing the plan's tail is enough.
    const std::string plan = plan_of(two_storeys(members), 300);
    EXPECT_EQ(plan.substr(plan.size() - note.size()), note) << members;
  }
  // Floor, sensor-points and sensor-surfaces: one part, no reason.
  EXPECT_EQ(plan_of(two_storeys(R"("floor-index":1)"), 1),
            R"({"tier":"floor","target":1,"total_sensors":500,"parts":[{"key":"part0",)"
            R"("floors":null,"floor_keys":[],"sensors":500}],"unsplit_reason":null,"notes":[]})");
  // Sensor-points counts one sensor per point, here 2. Even with target 1 it stays one part.
  EXPECT_EQ(plan_of(R"({"sensor-points":[[0,0,0],[1,1,1]]})", 1),
            R"({"tier":"sensor-points","target":1,"total_sensors":2,"parts":[{"key":"part0",)"
            R"("floors":null,"floor_keys":[],"sensors":2}],"unsplit_reason":null,"notes":[]})");
  // Buildings: keys under their building, one entry per run of a building's floors.
  const std::string buildings =
      R"({"buildings":{"B1":{"barriers":{"a":)" + slab(5, 6) + R"(,"b":)" + slab(10, 12.5, 3) +
      R"(}},"B2":{"floors":[0,0],"barriers":{"a":)" + slab(5, 6) + "}}}}";
  // B1 gives 120 + 500, and B2 lists floor 0 twice for 2 x 120, so the total is 860. B2's repeat
  // keeps everything in one part.
  EXPECT_EQ(plan_of(buildings, 300),
            R"({"tier":"buildings","target":300,"total_sensors":860,"parts":[{"key":"part0",)"
            R"("floors":null,"floor_keys":[],"sensors":860}],"unsplit_reason":"building \"B2\" )"
            R"(names the result key \"0\" twice; the request stays one part","notes":[]})");
  const std::string two = R"({"buildings":{"B1":{"barriers":{"a":)" + slab(5, 6) + R"(,"b":)" +
                          slab(10, 12.5, 3) + R"(}},"B2":{"floors":[0],"barriers":{"a":)" +
                          slab(5, 6) + "}}}}";
  // With B2 naming floor 0 once, the total is 740. B1::1 has 500 sensors, above 300, so it stands
  // alone. B2::0 follows as its own part because parts keep the floor order.
  EXPECT_EQ(plan_of(two, 300),
            R"({"tier":"buildings","target":300,"total_sensors":740,"parts":[{"key":"part0",)"
            R"("floors":null,"floor_keys":["B1::0"],"sensors":120,"building_floors":[{"building":)"
            R"("B1","floors":[0],"keys":["0"]}]},{"key":"part1","floors":null,"floor_keys":)"
            R"(["B1::1"],"sensors":500,"building_floors":[{"building":"B1","floors":[1],"keys":)"
            R"(["1"]}]},{"key":"part2","floors":null,"floor_keys":["B2::0"],"sensors":120,)"
            R"("building_floors":[{"building":"B2","floors":[0],"keys":["0"]}]}],)"
            R"("unsplit_reason":null,"notes":[]})");
}

}  // namespace
}  // namespace om::interior
