/*
 * Checks how a surface job is read from its byte buffers and metadata text. A table of refusals
 * edits a valid two-surface job one rule at a time and compares read_text with the exact message,
 * in the order the reader checks. Other tests trace a good job into surfaces, bit-exact values,
 * per-cell triangle windows and root fields. The last tests cover the metadata parser's key order,
 * error messages and nesting limit.
 */
#include "area_surface/area_surface_batch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "area_surface/job_fixture.h"
#include "json/compact_writer.h"

namespace om::area_surface {
namespace {

using namespace om::area_surface::testing;

// Two surfaces "a" (2 values) and "b" (1 value); "a" draws slots 0, masked, 1; "b" slot 0.
JobBytes two_surfaces() {
  JobBytes j = make_job({"a", "b"}, {{1.0, 2.0}, {3.0}});
  Tris t;
  // Nine triangle values cut by offsets {0, 3, 9} into slot 0 (values 1–3) and slot 1 (values
  // 4–9).
  t.values = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  t.offsets = {0, 3, 9};
  // Split per surface by cell_offsets: a gets 0, -1, 1 and b gets 0; -1 marks a cell that is not
  // drawn.
  t.cells = {0, -1, 1, 0};
  t.cell_offsets = {0, 3, 4};
  // One presence byte per surface; both have cells.
  t.present = {1, 1};
  set_triangles(j, t);
  return j;
}

// Prefix of every stage-B refusal.
std::string job_text(std::string_view text) { return "surface \"<job>\": " + std::string(text); }

struct RefusalCase {
  const char* name;
  std::function<void(JobBytes&)> change;
  std::string expected;
};

class JobRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(JobRefusal, ReadsTheDocumentedText) {
  JobBytes j = two_surfaces();
  GetParam().change(j);
  EXPECT_EQ(read_text(j), GetParam().expected);
}

// Replaces triangle buffer k: 0 values, 1 slot offsets, 2 cell indices, 3 cell index offsets, 4
// presence.
auto tri = [](std::size_t k, Bytes b) {
  return [k, b](JobBytes& j) { (*j.triangles)[k] = b; };
};

// A case that breaks two rules expects the earlier check's message. IdOffsetsBeforeValueOffsets
// gets the id-offset text, and ValuesPartialLane, which also clears the id offsets, gets the
// values text. In TriangleOffsetsShortOfTheValues the last offset 8 stops short of nine values.
// SlotEqualToTheSlotCount names slot 2 when only slots 0 and 1 exist.
const RefusalCase kRefusals[] = {
    // Stage A: lengths of the offset and index buffers, in buffer order.
    {"IdOffsetsPartialLane", [](JobBytes& j) { j.id_offsets.push_back(0); },
     "A: surface id offsets must contain complete little-endian u32 values"},
    {"IdOffsetsBeforeValueOffsets",
     [](JobBytes& j) { j.id_offsets.push_back(0); j.value_offsets.push_back(0); },
     "A: surface id offsets must contain complete little-endian u32 values"},
    {"ValueOffsetsPartialLane", [](JobBytes& j) { j.value_offsets.pop_back(); },
     "A: value offsets must contain complete little-endian u32 values"},
    {"TriangleOffsetsPartialLane", tri(1, Bytes(6)),
     "A: cell triangle offsets must contain complete little-endian u32 values"},
    {"CellIndicesPartialLane", tri(2, Bytes(2)),
     "A: cell indices must contain complete little-endian i32 values"},
    {"CellIndexOffsetsPartialLane", tri(3, Bytes(1)),
     "A: cell index offsets must contain complete little-endian u32 values"},
    // Stage B, in its order.
    {"ValuesPartialLane", [](JobBytes& j) { j.values.push_back(0); j.id_offsets.clear(); },
     job_text("values must contain complete little-endian f64 values")},
    {"IdOffsetsEmpty", [](JobBytes& j) { j.id_offsets.clear(); },
     job_text("surface id offsets must bound every surface")},
    {"IdOffsetsNotFromZero", [](JobBytes& j) { j.id_offsets = lanes<std::uint32_t>({1, 1, 2}); },
     job_text("surface id offsets must bound every surface")},
    {"IdOffsetsShortOfTheIds", [](JobBytes& j) { j.id_offsets = lanes<std::uint32_t>({0, 1}); },
     job_text("surface id offsets must bound every surface")},
    {"IdWindowBackwards",
     [](JobBytes& j) { j.ids = text_bytes("abc"); j.id_offsets = lanes<std::uint32_t>({0, 3, 2, 3}); },
     job_text("surface id offsets must bound every surface")},
    {"IdNotUtf8", [](JobBytes& j) { j.ids[1] = 0xFF; },
     job_text("surface ids must be UTF-8")},
    {"ValueOffsetsCountDiffers", [](JobBytes& j) { j.value_offsets = lanes<std::uint32_t>({0, 3}); },
     job_text("value offsets must bound every surface")},
    {"TriangleValuesPartialLane", tri(0, Bytes(9)),
     job_text("cell triangles must contain complete little-endian f64 values")},
    {"PresenceShort", tri(4, Bytes{1}), job_text("cell triangle presence must name every surface")},
    {"CellIndexOffsetsShortOfTheCells", tri(3, lanes<std::uint32_t>({0, 3, 3})),
     job_text("cell index offsets must bound every surface")},
    {"TriangleOffsetsEmpty", tri(1, Bytes{}), job_text("cell triangle offsets must bound every surface")},
    {"TriangleOffsetsShortOfTheValues", tri(1, lanes<std::uint32_t>({0, 3, 8})),
     job_text("cell triangle offsets must bound every surface")},
    {"MetadataNotJson", [](JobBytes& j) { j.metadata = "{\"surfaces\":"; },
     job_text("EOF while parsing a value at line 1 column 12")},
    {"MetadataAnArray", [](JobBytes& j) { j.metadata = " [1]"; },
     job_text("invalid type: sequence, expected a map at line 1 column 1")},
    {"MetadataTrailingText", [](JobBytes& j) { j.metadata = "{} x"; },
     job_text("trailing characters at line 1 column 4")},
    {"SurfacesMissing", [](JobBytes& j) { j.metadata = "{}"; },
     job_text("job metadata must contain a surfaces object")},
    {"SurfacesAnArray", [](JobBytes& j) { j.metadata = R"({"surfaces":[]})"; },
     job_text("job metadata must contain a surfaces object")},
    {"SurfacesOneTooMany", [](JobBytes& j) { j.metadata = R"({"surfaces":{"a":{},"b":{},"c":{}}})"; },
     job_text("job metadata must name every surface exactly once")},
    {"SurfacesOneTooFew", [](JobBytes& j) { j.metadata = R"({"surfaces":{"a":{}}})"; },
     job_text("job metadata must name every surface exactly once")},
    {"SameIdTwice",
     [](JobBytes& j) { j.ids = text_bytes("aa"); j.metadata = R"({"surfaces":{"a":{},"b":{}}})"; },
     job_text("job metadata is missing a surface")},
    {"SurfaceNotAnObject", [](JobBytes& j) { j.metadata = R"({"surfaces":{"a":{},"b":[]}})"; },
     job_text("job metadata is missing a surface")},
    {"ValueWindowBeyondTheValues", [](JobBytes& j) { j.value_offsets = lanes<std::uint32_t>({0, 4, 3}); },
     job_text("value offsets must bound every surface")},
    {"CellWindowBackwards",
     tri(3, lanes<std::uint32_t>({0, 5, 4})),
     job_text("cell index offsets must bound every surface")},
    {"SlotEqualToTheSlotCount", tri(2, lanes<std::int32_t>({0, -1, 2, 0})),
     job_text("cell triangle slot is out of range")},
    {"SlotWindowBackwards",
     [](JobBytes& j) { (*j.triangles)[1] = lanes<std::uint32_t>({0, 6, 3, 9}); },
     job_text("cell triangle offsets must bound every surface")},
    {"MissingSurfaceBeforeItsCells",
     [](JobBytes& j) {
       (*j.triangles)[2] = lanes<std::int32_t>({7, -1, 1, 0});
       // Surface a gets cell index 7, past its two slots, but a is also absent from the metadata,
       // and that is reported first.
       j.metadata = R"({"surfaces":{"b":{},"c":{}}})";
     },
     job_text("job metadata is missing a surface")},
    {"AggregatesNull",
     [](JobBytes& j) { j.metadata = R"({"surfaces":{"a":{},"b":{}},"aggregates":null})"; },
     job_text("surface aggregates must be an object")},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Cases, JobRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Metadata lists b before a and adds an unknown root member; surfaces still follow id-buffer order
// and the extra member is ignored.
TEST(SurfaceJob, ReadsSurfacesInIdOrderWithTheirCells) {
  JobBytes j = two_surfaces();
  j.metadata = R"({"surfaces":{"b":{"k":1},"a":{"origin":[1,2]}},"extra":[1,2]})";
  auto r = read_job(j);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const SurfaceJob& job = r.value();
  ASSERT_EQ(job.surfaces.size(), 2u);
  const JobSurface& a = job.surfaces[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(json::compact_text(a.metadata), R"({"origin":[1,2]})");
  EXPECT_EQ(a.values, (std::vector<double>{1.0, 2.0}));
  ASSERT_TRUE(a.cell_triangles);
  EXPECT_EQ(a.cell_triangles->values, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Cell 0 copies slot 0 (3 values), the masked cell gets the empty window 3..3, and cell 2 copies
  // slot 1 (6 values).
  EXPECT_EQ(a.cell_triangles->offsets, (std::vector<std::uint32_t>{0, 3, 3, 9}));
  EXPECT_EQ(a.cell_triangles->drawn, (std::vector<std::uint8_t>{1, 0, 1}));
  const JobSurface& b = job.surfaces[1];
  EXPECT_EQ(b.id, "b");
  EXPECT_EQ(json::compact_text(b.metadata), R"({"k":1})");
  ASSERT_TRUE(b.cell_triangles);
  EXPECT_EQ(b.cell_triangles->values, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(b.cell_triangles->offsets, (std::vector<std::uint32_t>{0, 3}));
}

TEST(SurfaceJob, ValuesAreCarriedBitForBit) {
  // A NaN with a payload and a negative zero must both come through unchanged.
  const double nan_payload = std::bit_cast<double>(std::uint64_t{0x7FF800000000BEEF});
  JobBytes j = make_job({"s"}, {{nan_payload, -0.0}});
  auto r = read_job(j);
  ASSERT_TRUE(r.ok());
  const auto& v = r.value().surfaces[0].values;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(v[0]), 0x7FF800000000BEEFu);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(v[1]), 0x8000000000000000u);
}

TEST(SurfaceJob, WithoutSurfacesStillCarriesItsRootFields) {
  // Zero surfaces; the root members are still read.
  JobBytes j = make_job({}, {}, R"("aggregates":{"g":{"b1":{"area":1}}},"sensor-count":4)");
  auto r = read_job(j);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r.value().surfaces.empty());
  ASSERT_EQ(r.value().aggregates.size(), 1u);
  EXPECT_EQ(r.value().aggregates[0].key, "g");
  EXPECT_EQ(r.value().sensor_count, 4u);
}

TEST(SurfaceJob, CellsWithoutSlotsOrPresence) {
  // Presence 0: the cell window is not looked at, however wrong its slots are.
  JobBytes j = make_job({"a", "b"}, {{1.0}, {2.0}});
  Tris t;
  t.offsets = {0};  // no slots at all
  // Surface a's cell 99 would be out of range, but a's presence is 0; b's -1 and -7 both read as
  // undrawn cells.
  t.cells = {99, -1, -7};
  t.cell_offsets = {0, 1, 3};
  t.present = {0, 1};
  set_triangles(j, t);
  auto r = read_job(j);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r.value().surfaces[0].cell_triangles);
  const auto& b = r.value().surfaces[1].cell_triangles;
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->values.empty());
  // b's two undrawn cells get empty windows, so every offset stays 0.
  EXPECT_EQ(b->offsets, (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(b->drawn, (std::vector<std::uint8_t>{0, 0}));
  // Without triangle buffers no surface has cell triangles.
  j.triangles.reset();
  r = read_job(j);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().surfaces[1].cell_triangles);
}

TEST(SurfaceJob, EmptySlotIsADrawnCellWithoutValues) {
  JobBytes j = make_job({"a"}, {{1.0}});
  Tris t;
  t.values = {1, 2, 3};
  // Slot 0 spans 0..0, so cell 0 is drawn yet copies nothing; cell 1 copies the three values of
  // slot 1.
  t.offsets = {0, 0, 3};
  t.cells = {0, 1};
  t.cell_offsets = {0, 2};
  t.present = {1};
  set_triangles(j, t);
  auto r = read_job(j);
  ASSERT_TRUE(r.ok());
  const auto& c = *r.value().surfaces[0].cell_triangles;
  EXPECT_EQ(c.offsets, (std::vector<std::uint32_t>{0, 0, 3}));
  EXPECT_EQ(c.drawn, (std::vector<std::uint8_t>{1, 1}));
}

TEST(SurfaceJob, RefusesCopiesBeyondTheLimitBeforeCopying) {
  // One slot of 2^20 values named by 257 cells would copy 2^28 + 2^20 values.
  JobBytes j = make_job({"a"}, {{1.0}});
  Tris t;
  t.values.assign(std::size_t{1} << 20, 0.5);
  t.offsets = {0, 1u << 20};
  t.cells.assign(257, 0);
  t.cell_offsets = {0, 257};
  t.present = {1};
  set_triangles(j, t);
  // The limit in the message is 2^28 copied values.
  EXPECT_EQ(read_text(j), job_text("cell triangles copy more than 268435456 values"));
  // 255 of them stay within it (and are copied).
  t.cells.assign(255, 0);
  t.cell_offsets = {0, 255};
  set_triangles(j, t);
  // 255 × 2^20 = 2^28 − 2^20 values fit within the limit.
  EXPECT_EQ(read_text(j), "ok");
}

// One root-member text and the fields it should yield.
struct RootCase {
  const char* name;
  const char* members;
  std::optional<double> min_legend, max_legend;
  std::uint64_t sensor_count;
  std::optional<std::uint32_t> version;
};

class RootFields : public ::testing::TestWithParam<RootCase> {};

TEST_P(RootFields, AreReadOrDegrade) {
  const RootCase& c = GetParam();
  // One surface without values; c.members goes into the metadata root.
  auto r = read_job(make_job({"s"}, {{}}, c.members));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().min_legend, c.min_legend);
  EXPECT_EQ(r.value().max_legend, c.max_legend);
  EXPECT_EQ(r.value().sensor_count, c.sensor_count);
  EXPECT_EQ(r.value().surfgrid_version, c.version);
}

// Wrong-typed or out-of-range members degrade instead of refusing the job. A string legend,
// negative or fractional count, non-object synth-params, float version 7.0 and version 2^32 all
// become absent or 0. The u64 maximum as a legend reads as the double 2^64.
const RootCase kRoots[] = {
    {"Absent", "", std::nullopt, std::nullopt, 0, std::nullopt},
    {"Numbers",
     R"("min-legend":-2,"max-legend":18446744073709551615,"sensor-count":12,)"
     R"("synth-params":{"surfgrid-version":7})",
     -2.0, 18446744073709551616.0, 12, 7u},
    {"StringLegendIsAbsent", R"("min-legend":"5","max-legend":0.5)", std::nullopt, 0.5, 0,
     std::nullopt},
    {"NegativeCount", R"("sensor-count":-3)", std::nullopt, std::nullopt, 0, std::nullopt},
    {"FractionalCount", R"("sensor-count":2.5)", std::nullopt, std::nullopt, 0, std::nullopt},
    {"LargestCount", R"("sensor-count":18446744073709551615)", std::nullopt, std::nullopt,
     18446744073709551615u, std::nullopt},
    {"VersionAtTwoToThe32", R"("synth-params":{"surfgrid-version":4294967296})", std::nullopt,
     std::nullopt, 0, std::nullopt},
    {"LargestVersion", R"("synth-params":{"surfgrid-version":4294967295})", std::nullopt,
     std::nullopt, 0, 4294967295u},
    {"ParamsNotAnObject", R"("synth-params":[7])", std::nullopt, std::nullopt, 0, std::nullopt},
    {"VersionAFloat", R"("synth-params":{"surfgrid-version":7.0})", std::nullopt, std::nullopt, 0,
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, RootFields, ::testing::ValuesIn(kRoots),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ParseMetadataObject, KeepsOrderKindsAndTheLastValue) {
  // Duplicate key b keeps its first position but takes its last value; trailing white space is
  // accepted.
  auto r = parse_metadata_object(" {\"b\":1,\"a\":-1,\"b\":[2.50,1e2,-0]} \r\n\t");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The canonical layout prints floats with a fraction, so 1e2 shows as 100.0 and -0 inside the
  // array as -0.0, while -1 stays an I64.
  EXPECT_EQ(json::compact_text(r.value().value(), text::FloatLayout::Canonical),
            R"({"b":[2.5,100.0,-0.0],"a":-1})");
  const auto a = r.value().value().find("a");
  EXPECT_EQ(a->kind(), json::Kind::I64);
}

TEST(ParseMetadataObject, RefusesWithTheReadersMessages) {
  struct Case {
    // Messages give line and column; an empty text reports column 0, and a string root is refused
    // as not a map.
    std::string text, expected;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected a map at line 1 column 3"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
  };
  for (const Case& c : cases) {
    auto r = parse_metadata_object(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.expected) << c.text;
  }
}

TEST(ParseMetadataObject, NestsAtMost127Levels) {
  // Builds an object whose member a sits inside levels − 1 arrays, so the text is levels deep
  // counting the object.
  const auto nested = [](int levels) {
    std::string s = "{\"a\":";
    for (int i = 1; i < levels; ++i) s += '[';
    s += '0';
    for (int i = 1; i < levels; ++i) s += ']';
    return s + "}";
  };
  // 127 levels parse; 128 fail with the recursion-limit code.
  EXPECT_TRUE(parse_metadata_object(nested(127)).ok());
  auto r = parse_metadata_object(nested(128));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), json::JsonErrorCode::RecursionLimitExceeded);
}

}  // namespace
}  // namespace om::area_surface
