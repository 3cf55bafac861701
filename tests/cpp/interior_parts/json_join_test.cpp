// The join of part results given as the worker's JSON: the scanner, the range warnings, the chunk
// merge of a split floor and the floors and buildings tiers.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "binary_result/daylight/view.h"
#include "interior_parts/byte_scan.h"
#include "interior_parts/merge.h"
#include "interior_parts/range_merge.h"
#include "interior_parts/range_stats.h"
#include "interior_parts/range_warnings.h"
#include "join_fixture.h"
#include "text/json_float.h"

namespace om::interior {
namespace {

using namespace join_fixture;

// Formats a double the way the JSON join writes floats, so the expected texts carry the same
// digits.
std::string fl(double v) {
  std::string s;
  text::append_json_float(s, v);
  return s;
}

// Joins views of the result texts with merge_parts_json. Refusals come back prefixed with
// "refused: ".
std::string join(const PartsPlan& plan, const std::vector<std::string>& results) {
  std::vector<std::string_view> views(results.begin(), results.end());
  auto out = merge_parts_json(plan, views);
  return out.ok() ? out.value().str() : "refused: " + out.error().message;
}

// The joined floor "1" of the fixture, from the rules: irc from the sc sum, df-base sensors
// completed and rounded, the room's statistics over its sorted values.
std::string expected_floor_1() {
  // Each chunk has sum-sc 1.0 and count 2, giving 2.0 over 4. With window-area 10, floor-area 40
  // and rho-avg 0.5, this is (0.5 × 10 × 0.5) / (40 × 0.5) = 2.5 / 20 = 0.125.
  const double irc = (0.5 * (10.0 * (2.0 / 4.0))) / (40.0 * (1.0 - 0.5));
  EXPECT_EQ(irc, 0.125);
  // A df-base sensor is completed by adding irc and dividing by 100: 150 gives 150.125 / 100 =
  // 1.50125, and 250.5 gives 2.50625, each before rounding to four significant digits in the
  // output.
  const double v2 = ((150.0 + irc) / 10000.0) * 100.0;
  const double v3 = ((250.5 + irc) / 10000.0) * 100.0;
  // The r1 room's values use df-raw 1.23456 where it is present instead of the written df 1.235.
  // The median is the middle value v3.
  const double r1[] = {1.23456, v3, 3.0};  // already ascending
  // Each sum is written in a fixed left-to-right order so the expected double equals the join's
  // exactly. The roomless v2 counts only toward mean-df-all.
  const double mean = ((-0.0 + r1[0]) + r1[1] + r1[2]) / 3.0;
  const double in_room = ((0.0 + 1.23456) + v3 + 3.0) / 3.0;
  const double all = (((0.0 + 1.23456) + v2) + v3 + 3.0) / 4.0;
  // The output keeps a given df as written (1.235, 3.0) or holds the rounded completed df-base. It
  // drops sc, df-raw and df-base. Two of r1's three values, v3 at about 2.506 and 3.0, are at
  // least 2, hence 2 × 100 / 3.
  return R"({"output":[{"x":0.5,"y":0.5,"z":1.0,"df":1.235,"room":"r1"},)"
         R"({"x":1.5,"y":0.5,"z":1.0,"df":)" + fl(result::round_significant_4(v2)) +
         R"(,"room":null},{"x":0.5,"y":1.5,"z":1.0,"df":)" + fl(result::round_significant_4(v3)) +
         R"(,"room":"r1"},{"x":1.5,"y":1.5,"z":1.0,"df":3.0,"room":"r1"}],)"
         R"("min-legend":0,"max-legend":100,"rooms":{"r1":{"name":"Room 1","sensors":3,"mean-df":)" +
         fl(mean) + R"(,"median-df":)" + fl(r1[1]) + R"(,"min-df":1.23456,"max-df":3.0,)"
         R"("area-pct-df-ge-2":)" + fl(2.0 * 100.0 / 3.0) +
         R"(,"window-area":2.0,"floor-area":20.0,"irc":0.5}},"mean-df":)" + fl(in_room) +
         R"(,"mean-df-all":)" + fl(all) + "}";
}

TEST(JsonJoin, WholeFloorAndSplitFloorByteForByte) {
  // Repeats appear once. kWindowR2, about r2, which holds no sensor, is gone. kClosedR1 and the
  // warning for the one roomless sensor come after part2's "w2", once the floor's last chunk is
  // read.
  const std::string expected = R"({"floors":{"0":)" + kWholeFloor + R"(,"1":)" +
                               expected_floor_1() + R"(},"warnings":["w0","w2",")" + kClosedR1 +
                               R"(","1 sensor(s) lie in no room of spatialVolumes: their )"
                               R"(internal reflection uses the floor-wide estimate"]})";
  EXPECT_EQ(join(three_part_plan(), three_results()), expected);
}

TEST(JsonJoin, OnePartUnchangedOrRewrittenOnce) {
  PartsPlan plan;
  plan.tier = "floors";
  plan.parts = {floor_part("part0", {"0"})};
  const std::string spaced = " {\"floors\" : {\"0\": {\"a\": 1}} ,\n \"warnings\": [\"a\", \"b\"] }";
  // A single part whose warnings hold no repeat is returned untouched, including its spacing.
  EXPECT_EQ(join(plan, {spaced}), spaced);
  const std::string repeats = " {\"floors\" : {\"0\": {\"a\": 1}} ,\n \"warnings\": [\"a\", \"b\", \"a\"] }";
  // With a repeat, the text is written again: the top-level spacing goes, each floor value keeps
  // its inner spacing, and the second "a" is dropped.
  EXPECT_EQ(join(plan, {repeats}), R"({"floors":{"0": {"a": 1}},"warnings":["a","b"]})");
  // A whole request is not checked for floors.
  plan.parts[0].floors.reset();
  // Without floors the part must still be a JSON object, but any object passes through as it is.
  EXPECT_TRUE(join(plan, {"[1]"}).starts_with("refused: part part0 is not a JSON object: "));
  EXPECT_EQ(join(plan, {R"({"x":1})"}), R"({"x":1})");
}

TEST(JsonJoin, BuildingsTier) {
  PartsPlan plan;
  plan.tier = "buildings";
  Part p0, p1;
  p0.key = "part0";
  p0.building_floors = std::vector<BuildingFloors>{{"A", {}, {"0"}}};
  p1.key = "part1";
  // Building B is planned with no floors. In the output, part0's extra key beside A's floors is
  // not carried, and A gathers floors "0" and "1" from both parts.
  p1.building_floors = std::vector<BuildingFloors>{{"A", {}, {"1"}}, {"B", {}, {}}};
  plan.parts = {p0, p1};
  const std::vector<std::string> results = {
      R"({"buildings":{"A":{"floors":{"0":{"x": 1}},"extra":1},"B":{"floors":{}}}})",
      R"({"buildings":{"A":{"floors":{"1":[2]}},"B":{"floors":{}}},"warnings":["w1"]})"};
  EXPECT_EQ(join(plan, results),
            R"({"buildings":{"A":{"floors":{"0":{"x": 1},"1":[2]}},"B":{"floors":{}}},"warnings":["w1"]})");
  const std::vector<std::string> extra_floor = {
      results[0],
      R"({"buildings":{"A":{"floors":{"1":[2]}},"B":{"floors":{"9":0}}}})"};
  // part1 answers floor "9" for B, whose planned floor list is empty, and is refused.
  EXPECT_EQ(join(plan, extra_floor),
            "refused: part part1: building \"B\" answers floors [\"9\"], the plan expects []");
  plan.parts[1].building_floors->push_back({"B7", {}, {"2"}});
  EXPECT_EQ(join(plan, results), "refused: part part1: the result has no building \"B7\"");
}

TEST(JsonJoin, RefusalsInCheckOrder) {
  const PartsPlan plan = three_part_plan();
  std::vector<std::string> r = three_results();
  EXPECT_EQ(join(PartsPlan{}, r), "refused: the plan has no parts");
  EXPECT_EQ(join(plan, {r[0], r[1]}), "refused: the plan has 3 parts, 2 results were given");
  {
    auto swapped = r;
    // Unlike the frame test, these floor values are bare numbers, because the JSON join checks
    // only the floor keys and their order here.
    swapped[0] = R"({"floors":{"2":1,"1":2}})";
    EXPECT_EQ(join(plan, swapped), "refused: part part0: the result answers floors [\"2\", \"1\"], "
                                   "the plan expects [\"0\"]");
  }
  {
    auto other = r;
    // Inserting "unit" right after the opening brace gives part2 a top-level key that part0 lacks.
    other[2].insert(1, "\"unit\":1,");
    EXPECT_EQ(join(plan, other),
              "refused: part part2: keys other than floors and warnings differ from part part0");
  }
  // A lone range chunk is refused as the frame join refuses it.
  PartsPlan lone;
  lone.tier = "floors";
  lone.parts = {floor_part("part0", {"0"}), floor_part("part1", {"1"}, {{0, 2}})};
  EXPECT_EQ(join(lone, {r[0], r[1]}), "refused: a range chunk cannot be copied as a whole floor");
  // Coverage: the second chunk left out of a three-part plan whose last part is whole.
  PartsPlan gap = plan;
  // part2 is planned as 3..4 and its text now starts at 3 (9 is the length of "start":2), so
  // ranges 0..2 and 3..4 leave sensor 2 uncovered.
  gap.parts[2] = floor_part("part2", {"1"}, {{3, 4}});
  auto moved = r;
  moved[2].replace(moved[2].find("\"start\":2"), 9, "\"start\":3");
  EXPECT_EQ(join(gap, moved), "refused: floor 1: chunk range 3..4 does not continue from 2");
}

// Pairs a chunk text with the message merge_floor_fast gives for it, or "ok" when the merge
// succeeds.
struct ChunkCase {
  std::string chunk;
  std::string message;
};

TEST(RangeMerge, ChunkRefusals) {
  const std::vector<ChunkRange> planned = {{0, 2}, {2, 4}};
  auto merge = [&](std::string first, std::string second) {
    std::vector<std::string_view> chunks = {first, second};
    // The raw chunk texts of floor "3" are merged against the planned ranges, and every message
    // carries that floor key.
    auto out = merge_floor_fast("3", chunks, planned);
    return out.ok() ? std::string("ok") : out.error().message;
  };
  auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Byte offsets are zero-based positions in the chunk. "-0" is reported just past itself, a
  // quoted window-area at its value's first byte, a sensor lacking df at the comma before "dfx",
  // and a blank after a sensor at its own byte. Integers also accept "+0" and "000". The values
  // 1e400, the extra room r0 (whose string holds a brace) and a total of 2^64−1 all read without
  // error, but then disagree with kChunk2.
  const std::vector<ChunkCase> first_chunk_cases = {
      {" " + kChunk1, R"(floor 3: expected "{\"output\":[" (byte 0))"},
      {replaced(kChunk1, "\"start\":0", "\"start\":+0"), "ok"},
      {replaced(kChunk1, "\"start\":0", "\"start\":000"), "ok"},
      {replaced(kChunk1, "\"start\":0", "\"start\":-0"),
       "floor 3: \"-0\" is not an integer (byte " +
           std::to_string(kChunk1.find("\"start\":0") + 10) + ")"},
      {replaced(kChunk1, "\"window-area\":10.0", "\"window-area\":1e400"),
       "floor 3: chunks disagree on the floor-wide terms or the rooms"},
      {replaced(kChunk1, "\"window-area\":10.0", "\"window-area\":\"10\""),
       "floor 3: expected a number (byte " + std::to_string(kChunk1.find("\"window-area\"") + 14) + ")"},
      {replaced(kChunk1, "\"df-base\":150.0", "\"dfx\":1"), "floor 3: sensor has neither df nor df-base (byte " +
           std::to_string(kChunk1.find(",\"df-base\":150.0")) + ")"},
      {replaced(kChunk1, "\"df-base\":150.0}", "\"df-base\":150.0} "), "floor 3: expected , or ] after a sensor (byte " +
           std::to_string(kChunk1.find("\"df-base\":150.0}") + 16) + ")"},
      {kChunk1 + "x", "floor 3: trailing bytes after the chunk object"},
      {replaced(kChunk1, "\"room-meta\":{", "\"room-meta\":{\"r0\":{\"n\":\"a}\"},"),
       "floor 3: chunks disagree on the floor-wide terms or the rooms"},
      {replaced(kChunk1, "\"df-base\":150.0", "\"df-base\":1-2"),
       "floor 3: df-base \"1-2\" is not a number"},
      {replaced(kChunk1, "\"sc\":0.5,\"df\":1.235", "\"sc\":..,\"df\":1.235"),
       "floor 3: sc \"..\" is not a number"},
      {replaced(kChunk1, "\"total\":4", "\"total\":18446744073709551615"),
       "floor 3: chunks disagree on the floor total: 18446744073709551615 vs 4"},
  };
  // Each altered first chunk is paired with the unchanged kChunk2.
  for (const ChunkCase& c : first_chunk_cases) EXPECT_EQ(merge(c.chunk, kChunk2), c.message) << c.chunk;
  // A total past anything the texts hold reserves no more than they can: the coverage refuses.
  const std::string huge1 = replaced(kChunk1, "\"total\":4", "\"total\":18446744073709551615");
  const std::string huge2 = replaced(replaced(kChunk2, "\"total\":4", "\"total\":18446744073709551615"),
                                     "\"end\":4", "\"end\":4");
  // With both totals at 2^64−1 the chunks agree, so it is the coverage check that refuses 0..4.
  EXPECT_EQ(merge(huge1, huge2), "floor 3: chunk ranges cover 0..4, the floor has 18446744073709551615 sensors");
  EXPECT_EQ(merge(kChunk1, replaced(kChunk2, "\"start\":2", "\"start\":3")),
            "floor 3: chunk range 3..4 does not continue from 2");
  const std::vector<ChunkRange> other_plan = {{0, 2}, {2, 3}};
  std::vector<std::string_view> chunks = {kChunk1, kChunk2};
  // The texts' second range 2..4 differs from the planned 2..3 and is refused.
  EXPECT_EQ(merge_floor_fast("3", chunks, other_plan).error().message,
            "floor 3: chunk range 2..4 is not the planned one");
  // One sensor too few for the total.
  const std::string short2 = replaced(kChunk2, R"(,{"x":1.5,"y":1.5,"z":1.0,"room":"r1","sc":0.5,"df":3.0})", "");
  // Removing kChunk2's last sensor, together with its leading comma, leaves three sensors against
  // a total of 4.
  EXPECT_EQ(merge(kChunk1, short2), "floor 3: 3 sensors reassembled, the floor has 4");
}

// Only the read-ahead of a chunk's first sensor takes `{"x":` as one literal; every sensor is then
// read a step at a time, so a blank is refused at its own byte with the step it breaks.
TEST(RangeMerge, SensorStepsNameTheirBytes) {
  const std::string first = R"({"x":0.5,"y":0.5,"z":1.0,"sc":0.5,"df":1.0})";  // bytes 11 to 53
  const std::string second = R"({"x":1.5,"y":0.5,"z":1.0,"sc":0.5,"df":2.0})";  // from byte 55
  // Wraps the sensors as one chunk covering 0..2 and rewrites its total to 2, so the single
  // planned range takes it as the whole floor.
  auto whole_floor = [](const std::string& sensors) {
    std::string text = chunk(sensors, 0, 2, 0);
    text.replace(text.find("\"total\":4"), 9, "\"total\":2");
    return text;
  };
  // The first sensor starts at byte 11, after the 11 bytes of {"output":[, and the second at 55.
  // Each blank is reported at its own byte: 55 where "{" is due, 56 after "{", and 60 after "x":.
  // A blank inside or before the first sensor breaks the read-ahead literal, so it is reported at
  // 11.
  const std::vector<ChunkCase> cases = {
      {first + "," + second, "ok"},
      {first + ", " + second, R"(floor 1: expected "{" (byte 55))"},
      {first + ",{ " + second.substr(1), R"(floor 1: expected "\"x\":" (byte 56))"},
      {first + ",{\"x\": " + second.substr(5), "floor 1: expected a number (byte 60)"},
      {"{ " + first.substr(1) + "," + second, R"(floor 1: expected "{\"x\":" (byte 11))"},
      {" " + first + "," + second, R"(floor 1: expected "{\"x\":" (byte 11))"},
  };
  const std::vector<ChunkRange> planned = {{0, 2}};
  for (const ChunkCase& c : cases) {
    const std::string text = whole_floor(c.chunk);
    const std::vector<std::string_view> chunks = {text};
    auto out = merge_floor_fast("1", chunks, planned);
    EXPECT_EQ(out.ok() ? "ok" : out.error().message, c.message) << text;
  }
}

TEST(ObjectEntries, CheckedObjectsCutAsTheReaderReadsThem) {
  const char* texts[] = {
      "{}", " { } ", R"({"a":1,"b":[1, {"c":"}]\""}],"d" : "x\"y" , "e":{"f":{}} ,"g":-1e5})",
      "{\n\"\\u0041\" :\ttrue,\"a\":null\r}", R"({"k":"v","k":[]})"};
  for (const char* text : texts) {
    auto read = read_object_entries(text, "x");
    ASSERT_TRUE(read.ok()) << text;
    const std::vector<ObjectEntry> cut = split_checked_object(text);
    // The counts agree first, so the element checks below never index past either list.
    ASSERT_EQ(cut.size(), read.value().size()) << text;
    for (std::size_t i = 0; i < cut.size(); ++i) {
      EXPECT_EQ(cut[i].key, read.value()[i].key) << text;
      EXPECT_EQ(cut[i].value, read.value()[i].value) << text;
    }
  }
}

TEST(ByteScanner, Operations) {
  ByteScanner s{R"("a\"]" {"b":["}"]} 12e+x)", 0, "k"};
  // Each reader returns the raw text of one token starting at pos, advances past it, and names
  // floor k in its errors.
  EXPECT_EQ(s.string_text().value(), R"("a\"]")");
  EXPECT_EQ(s.expect(" ").ok(), true);
  EXPECT_EQ(s.object_text().value(), R"({"b":["}"]})");
  ++s.pos;
  // number_text takes the run "12e+" without rejecting its form and leaves pos at the "x" of byte
  // 23, where the next call finds no number.
  EXPECT_EQ(s.number_text().value(), "12e+");
  EXPECT_EQ(s.number_text().error().message, "floor k: expected a number (byte 23)");
  ByteScanner u{"\"ab\\", 0, "k"};
  // Errors at the end of the input point past its last byte; the same holds for the object and
  // utf-8 cases below.
  EXPECT_EQ(u.string_text().error().message, "floor k: unterminated string (byte 5)");
  ByteScanner o{"{[\"x\"", 0, "k"};
  EXPECT_EQ(o.object_text().error().message, "floor k: unterminated object (byte 5)");
  ByteScanner bad{"\"\xff\"", 0, "k"};
  EXPECT_EQ(bad.string_text().error().message, "floor k: invalid utf-8 (byte 3)");
  // 1e400 reads as infinity, not as an error. ".5" and "1." are accepted, while a lone "." is
  // refused at byte 13, just past it.
  ByteScanner big{"1e400,.5,1.,.", 0, "k"};
  EXPECT_TRUE(std::isinf(big.f64_value().value()));
  ++big.pos;
  EXPECT_EQ(big.f64_value().value(), 0.5);
  ++big.pos;
  EXPECT_EQ(big.f64_value().value(), 1.0);
  ++big.pos;
  EXPECT_EQ(big.f64_value().error().message, "floor k: \".\" is not a number (byte 13)");
  // 2^64 is one past the u64 range, and it is refused instead of wrapping.
  ByteScanner over{"18446744073709551616", 0, "k"};
  EXPECT_EQ(over.u64_value().error().message,
            "floor k: \"18446744073709551616\" is not an integer (byte 20)");
}

TEST(RangeStats, Statistics) {
  std::vector<double> two = {3.0, 1.0};
  // values holds mean, median, min, max and the percent at or above 2. {3, 1} gives 2, 2, 1, 3,
  // 50, and {1, 3, 2, 4} gives 2.5 (the average of the middle pair) for median, with 75 percent.
  EXPECT_EQ(room_stats(two).values, (std::array<double, 5>{2.0, 2.0, 1.0, 3.0, 50.0}));
  std::vector<double> four = {1, 3, 2, 4};
  EXPECT_EQ(room_stats(four).values, (std::array<double, 5>{2.5, 2.5, 1.0, 4.0, 75.0}));
  // room_stats sorts its argument in place, which the checks below read back. Only 2.0 of the four
  // values is at least 2, so 25 percent, with NaN still counted in the four.
  std::vector<double> nan = {NAN, 2.0, -0.0, 0.0};
  const RoomStats st = room_stats(nan);
  EXPECT_TRUE(std::signbit(nan[0]) && nan[0] == 0.0);
  EXPECT_TRUE(std::isnan(nan[3]));
  EXPECT_EQ(st.values[4], 25.0);
  // A large room takes the integer sort: the IEEE total order still, -0.0 before 0.0 and NaN
  // last, against a comparison sort of the same keys.
  std::vector<double> many;
  // Ten thousand scattered values of mixed signs and magnitudes are built, enough to take the
  // integer sort, and the zeros, a NaN and -infinity are added as the edge keys.
  for (int i = 0; i < 10000; ++i) many.push_back(std::ldexp((i * 7919) % 2003 - 1001.5, i % 50 - 25));
  many.push_back(-0.0);
  many.push_back(0.0);
  many.push_back(NAN);
  many.push_back(-INFINITY);
  std::vector<double> sorted = many;
  // This is the reference order: NaN after every number, -0.0 before 0.0, and otherwise the plain
  // < comparison.
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    if (a == b) return std::signbit(a) && !std::signbit(b);
    return a < b;
  });
  // Only the in-place order matters here. It is compared bit for bit so that the sign of zero is
  // checked too.
  room_stats(many);
  for (std::size_t i = 0; i < many.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(many[i]), std::bit_cast<std::uint64_t>(sorted[i])) << i;
  }
  // The fixture's terms give 0.125, as in expected_floor_1. rho-avg 1.0, floor area 0 or count 0
  // each give 0.0, where the formula would have a zero denominator or no samples.
  EXPECT_EQ(floor_irc(2.0, 4, 10, 40, 0.5), 0.125);
  EXPECT_EQ(floor_irc(2.0, 4, 10, 40, 1.0), 0.0);
  EXPECT_EQ(floor_irc(2.0, 4, 10, 0, 0.5), 0.0);
  EXPECT_EQ(floor_irc(2.0, 0, 10, 40, 0.5), 0.0);
}

TEST(RangeWarnings, OnceAfterTheLastChunk) {
  RangeFloorRecord rec;
  rec.warnings.all_rooms = {{"Room 1", "r1"}, {"Empty", "r2"}};
  rec.warnings.rooms_with_sensors = {{"Room 1", "r1"}};
  rec.warnings.free_sensor_warning = free_sensor_warning(2);
  rec.last_part = 2;
  const std::string window_r1 = "room 'Room 1' (r1) has no window attributed to it: no internal reflection";
  const std::vector<std::vector<std::string>> warnings = {
      {"a", kClosedR1}, {kWindowR2, "b"}, {window_r1, "a"}, {"c"}};
  // Parts 1 and 2 are chunks of the record's floor, and part 2 is its last_part. The r2 window
  // warning is dropped because r2 has no sensors. The repeated "a" is dropped. The free-sensor
  // warning comes once after part 2, and part 3's "c" follows it.
  const std::vector<std::optional<std::size_t>> owners = {std::nullopt, 0, 0, std::nullopt};
  const std::vector<RangeFloorRecord> records = {rec};
  EXPECT_EQ(merge_range_warnings(warnings, owners, records),
            (std::vector<std::string>{"a", kClosedR1, "b", window_r1, *rec.warnings.free_sensor_warning, "c"}));
}

}  // namespace
}  // namespace om::interior
