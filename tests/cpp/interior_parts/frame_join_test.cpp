// The join of part results into one daylight-points frame, from frames, worker JSON or both: the
// JSON it describes is the JSON join's, byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "binary_result/daylight/json_in.h"
#include "binary_result/daylight/json_out.h"
#include "binary_result/daylight/view.h"
#include "interior_parts/merge.h"
#include "interior_parts/merge_binary.h"
#include "join_fixture.h"

namespace om::interior {
namespace {

using namespace join_fixture;

// Turns one worker JSON result into a binary daylight frame and copies out its bytes. On failure
// it records a test failure and returns an empty vector, so the later comparisons fail instead of
// reading a bad value.
std::vector<std::uint8_t> frame_of(const std::string& json) {
  auto frame = result::daylight_frame_from_worker_json(json, result::DAYLIGHT_FRAME_LIMITS);
  EXPECT_TRUE(frame.ok()) << (frame.ok() ? "" : frame.error().message());
  if (!frame) return {};
  auto s = frame.value().span();
  return {s.begin(), s.end()};
}

// Views a string's bytes in place, so a JSON result can go where the frame join takes byte spans.
// The string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The joined frame described as the worker's JSON, or the refusal.
std::string join_frames(const PartsPlan& plan, const std::vector<std::span<const std::uint8_t>>& parts) {
  // The joined frame is read back through a view and rendered as JSON, so it can be compared text
  // for text with merge_parts_json. Refusals and unreadable frames come back as prefixed strings,
  // which never equal a JSON result.
  auto out = daylight_merge_binary(plan, parts);
  if (!out) return "refused: " + out.error().message;
  auto view = result::daylight_view_from_frame(out.value().span(), result::DAYLIGHT_FRAME_LIMITS);
  if (!view) return "bad frame: " + view.error().message();
  return result::daylight_json_from_view(view.value());
}

// This is the JSON join's counterpart: it returns the joined text, or the refusal prefixed with
// "refused: ".
std::string join_json(const PartsPlan& plan, const std::vector<std::string>& results) {
  std::vector<std::string_view> views(results.begin(), results.end());
  auto out = merge_parts_json(plan, views);
  return out.ok() ? out.value().str() : "refused: " + out.error().message;
}

TEST(FrameJoin, EqualsTheJsonJoinFromJsonFramesOrMixed) {
  const PartsPlan plan = three_part_plan();
  const std::vector<std::string> results = three_results();
  // The JSON join's text is the reference. The frame join must reproduce it from all-JSON,
  // all-frame and mixed inputs, which shows that each slot may independently be a frame or worker
  // JSON.
  const std::string expected = join_json(plan, results);
  ASSERT_FALSE(expected.starts_with("refused"));
  std::vector<std::vector<std::uint8_t>> frames;
  for (const std::string& r : results) frames.push_back(frame_of(r));
  const std::vector<std::span<const std::uint8_t>> as_json = {bytes_of(results[0]), bytes_of(results[1]),
                                                              bytes_of(results[2])};
  const std::vector<std::span<const std::uint8_t>> as_frames = {frames[0], frames[1], frames[2]};
  const std::vector<std::span<const std::uint8_t>> mixed = {frames[0], bytes_of(results[1]), frames[2]};
  EXPECT_EQ(join_frames(plan, as_json), expected);
  EXPECT_EQ(join_frames(plan, as_frames), expected);
  EXPECT_EQ(join_frames(plan, mixed), expected);
}

TEST(FrameJoin, OnePartCopiedOrWrittenAgain) {
  PartsPlan plan;
  plan.tier = "floors";
  plan.parts = {floor_part("part0", {"0"})};
  const std::string distinct = R"({"floors":{"0":)" + kWholeFloor + R"(},"warnings":["a","b"]})";
  const std::vector<std::uint8_t> frame = frame_of(distinct);
  auto copied = daylight_merge_binary(plan, std::vector<std::span<const std::uint8_t>>{frame});
  ASSERT_TRUE(copied.ok());
  // When there is one part and no repeated warning, the output frame is byte for byte the input
  // frame.
  EXPECT_TRUE(std::ranges::equal(copied.value().span(), frame));
  const std::string repeats = R"({"floors":{"0":)" + kWholeFloor + R"(},"warnings":["a","b","a"]})";
  // The repeated "a" is dropped, so the part is written again and comes out equal to the
  // distinct-warnings text.
  EXPECT_EQ(join_frames(plan, {bytes_of(repeats)}), distinct);
  // The single part now carries the range 0..2, and a one-part plan refuses a range chunk.
  plan.parts[0] = floor_part("part0", {"1"}, {{0, 2}});
  const std::string chunk = R"({"floors":{"1":)" + kChunk1 + "}}";
  EXPECT_EQ(join_frames(plan, {bytes_of(chunk)}), "refused: part part0: a one-part plan has no range chunk");
}

TEST(FrameJoin, RefusalsInCheckOrder) {
  const PartsPlan plan = three_part_plan();
  const std::vector<std::string> r = three_results();
  auto spans = [](const std::vector<std::string>& texts) {
    std::vector<std::span<const std::uint8_t>> out;
    for (const std::string& t : texts) out.push_back(bytes_of(t));
    return out;
  };
  EXPECT_EQ(join_frames(PartsPlan{}, spans(r)), "refused: the plan has no parts");
  EXPECT_EQ(join_frames(plan, spans({r[0]})), "refused: the plan has 3 parts, 1 results were given");
  // This eight-byte buffer is refused under part0's name, after the plan-level checks of the two
  // lines above. Only the message prefix is checked.
  EXPECT_TRUE(join_frames(plan, spans({"OMBF\r\n\x1a\n", r[1], r[2]})).starts_with("refused: part part0: "));
  {
    auto legend = r;
    // 16 is the length of "max-legend":100, so part1 alone gets the float 100.0 where the other
    // parts have the integer 100.
    legend[1].replace(legend[1].find("\"max-legend\":100"), 16, "\"max-legend\":100.0");
    // The JSON chunk reader takes any legend; the frame join compares them as numbers of a kind.
    EXPECT_EQ(join_frames(plan, spans(legend)), "refused: part part1: the result shape differs from part part0");
  }
  {
    auto swapped = r;
    // part0 answers floors "2" and "1" where the plan names "0". The message lists them in the
    // order the result gives them.
    swapped[0] = R"({"floors":{"2":)" + kWholeFloor + R"(,"1":)" + kWholeFloor + "}}";
    EXPECT_EQ(join_frames(plan, spans(swapped)),
              "refused: part part0: the result answers floors [\"2\", \"1\"], the plan expects [\"0\"]");
  }
  PartsPlan lone;
  lone.tier = "floors";
  // This plan splits floor "1" into a single range part, so the chunk has no sibling to join with
  // and cannot be copied as a whole floor.
  lone.parts = {floor_part("part0", {"0"}), floor_part("part1", {"1"}, {{0, 2}})};
  EXPECT_EQ(join_frames(lone, spans({r[0], r[1]})), "refused: a range chunk cannot be copied as a whole floor");
  // Coverage differs in wording from the JSON join's.
  auto five = r;
  // 9 is the length of "total":4. Parts 1 and 2 both claim 5 sensors on floor 1, while their
  // ranges cover only 0..4.
  for (std::size_t i : {1, 2}) five[i].replace(five[i].find("\"total\":4"), 9, "\"total\":5");
  EXPECT_EQ(join_frames(plan, spans(five)),
            "refused: floor 1: chunks cover 0..4 with 4 sensors, the floor has 5");
  // The JSON join refuses the same input, but with its own wording.
  EXPECT_EQ(join_json(plan, five), "refused: floor 1: chunk ranges cover 0..4, the floor has 5 sensors");
}

// part1's plan lists B2 before B1, yet the output follows part0's building order (B1, B2), and
// B1's floors are appended in part order 1, 2, 3.
TEST(FrameJoin, BuildingsInBuildingOrder) {
  PartsPlan plan;
  plan.tier = "buildings";
  Part p0, p1;
  p0.key = "part0";
  p0.building_floors = std::vector<BuildingFloors>{{"B1", {}, {"1", "2"}}};
  p1.key = "part1";
  p1.building_floors = std::vector<BuildingFloors>{{"B2", {}, {"1"}}, {"B1", {}, {"3"}}};
  plan.parts = {p0, p1};
  const std::string f = kWholeFloor;
  const std::string r0 = R"({"buildings":{"B1":{"floors":{"1":)" + f + R"(,"2":)" + f +
                         R"(}},"B2":{"floors":{}}}})";
  const std::string r1 = R"({"buildings":{"B1":{"floors":{"3":)" + f + R"(}},"B2":{"floors":{"1":)" + f +
                         R"(}}}})";
  const std::string expected = R"({"buildings":{"B1":{"floors":{"1":)" + f + R"(,"2":)" + f + R"(,"3":)" +
                               f + R"(}},"B2":{"floors":{"1":)" + f + "}}}}";
  // Both joins must give the same bytes for this tier too.
  EXPECT_EQ(join_frames(plan, {bytes_of(r0), bytes_of(r1)}), expected);
  EXPECT_EQ(join_json(plan, {r0, r1}), expected);
  // Here part1's result lists B2 before B1. The frame join refuses it because its building order
  // differs from part0's.
  const std::string other_order = R"({"buildings":{"B2":{"floors":{"1":)" + f + R"(}},"B1":{"floors":{"3":)" + f +
                                  "}}}}";
  EXPECT_EQ(join_frames(plan, {bytes_of(r0), bytes_of(other_order)}),
            "refused: part part1: the buildings differ from part part0");
  // The plan now expects a building B7 that neither result holds, so part1's result is refused for
  // lacking it.
  plan.parts[1].building_floors->push_back({"B7", {}, {"4"}});
  EXPECT_EQ(join_frames(plan, {bytes_of(r0), bytes_of(r1)}),
            "refused: part part1: the result has no building \"B7\"");
}

}  // namespace
}  // namespace om::interior
