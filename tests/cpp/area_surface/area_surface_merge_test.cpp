/*
 * Drives the surface merge from end to end. Each test turns plain job descriptions into bytes,
 * reads them with read_job, and folds them one at a time into a SurfaceMergerState with
 * merge_surface_job. It then consumes the state with finish_surface_merge and compares the
 * document and buffers as one text. A job either merges whole or is refused with a message, and it
 * must leave the state as it found it; the run helper checks this by comparing runs with and
 * without the refused job. The last tests call accumulate_aggregates and record_surfgrid_version
 * directly, without a state.
 */
#include "area_surface/area_surface_merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "area_surface/job_fixture.h"
#include "json/json_reader.h"

namespace om::area_surface {
namespace {

using namespace om::area_surface::testing;

// Pushes `job`; "ok" or the refusal text.
std::string push(SurfaceMergerState& state, const JobBytes& j) {
  // Reading can refuse before the merge runs, and either refusal comes back as its message text,
  // so tests compare verdicts as plain strings.
  auto job = read_job(j);
  if (!job) return job.error().message();
  auto merged = merge_surface_job(state, std::move(job).value());
  return merged.ok() ? "ok" : merged.error().message();
}

// The finished run as one comparable text: the document, then every surface's buffers.
template <class T>
void append_list(std::string& out, const char* label, const std::vector<T>& items) {
  out += label;
  for (const T& v : items) {
    out += ' ';
    out += std::to_string(v);
  }
}

// Takes the state by value because finishing consumes it. A surface without cell triangles prints
// only its values. One with triangles adds its tris, offsets and drawn lists on the same line, so
// an empty list prints as its bare label.
std::string finish_text(SurfaceMergerState state) {
  auto run = finish_surface_merge(std::move(state));
  if (!run) return "refused: " + run.error().message();
  std::string out = run.value().metadata_json;
  for (const MergedSurface& s : run.value().surfaces) {
    out += '\n';
    out += s.id;
    append_list(out, " values", s.values);
    if (!s.cell_triangles) continue;
    append_list(out, " | tris", s.cell_triangles->values);
    append_list(out, " | offsets", s.cell_triangles->offsets);
    append_list(out, " | drawn", s.cell_triangles->drawn);
  }
  return out;
}

// Every surface gets the single value 1.5, which std::to_string prints as 1.500000 in finish_text;
// root members and surface metadata pass to make_job unchanged.
JobBytes job(std::string entry, std::vector<std::string> ids, std::string root = "",
             std::string surface_meta = "{}") {
  std::vector<std::vector<double>> values(ids.size(), std::vector<double>{1.5});
  JobBytes j = make_job(ids, values, std::move(root), std::move(surface_meta));
  j.entry_id = std::move(entry);
  return j;
}

TEST(SurfaceMerge, WritesTheDocumentByteForByte) {
  SurfaceMergerState state;
  JobBytes a = job("A", {"s2", "s1"}, R"("min-legend":5,"max-legend":7.25,"sensor-count":3,)"
                                      R"("aggregates":{"g":{"b1":{"area":1.0,"n":2}}},"x":1)",
                   R"({"origin":[1,2,3],"name":"q\"\\\n\u0001\u007fé/","origin":[1,2,3]})");
  a.sw_x = 100.0;
  a.sw_y = 200.0;
  JobBytes b = job("B", {"t\t"}, R"("min-legend":2,"sensor-count":4,)"
                                 R"("aggregates":{"h":{"b2":[1e-7,1e16]},"g":{"b3":null}})");
  JobBytes c = job("C", {"u"}, R"("max-legend":-1)");
  ASSERT_EQ(push(state, a), "ok");
  ASSERT_EQ(push(state, b), "ok");
  ASSERT_EQ(push(state, c), "ok");
  EXPECT_EQ(finish_text(std::move(state)),
            R"({"surfaces":{"s2":{"origin":[101.0,202.0,3],"name":"q\"\\\n\u0001)"
            "\x7f\xc3\xa9"
            R"(/"},"s1":{"origin":[101.0,202.0,3],"name":"q\"\\\n\u0001)"
            "\x7f\xc3\xa9"
            R"(/"},"t\t":{},"u":{}},"aggregates":{"g":{"b1":{"area":1.0,"n":2},"b3":null},)"
            R"("h":{"b2":[1e-7,1e+16]}},"min-legend":2.0,"max-legend":7.25,"sensor-count":7})"
            "\ns2 values 1.500000\ns1 values 1.500000\nt\t values 1.500000\nu values 1.500000");
}

// When no job gives a legend, both legends are written as 0.0 and the sensor count as 0; the
// finished document must also parse back as JSON.
TEST(SurfaceMerge, LegendsDefaultToZeroAndTheDocumentReadsBack) {
  SurfaceMergerState state;
  ASSERT_EQ(push(state, job("A", {"s"})), "ok");
  auto run = finish_surface_merge(std::move(state));
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.value().metadata_json,
            R"({"surfaces":{"s":{}},"aggregates":{},"min-legend":0.0,"max-legend":0.0,"sensor-count":0})");
  EXPECT_TRUE(json::parse(run.value().metadata_json).ok());
}

// An origin whose first two entries are numbers has them shifted by sw_x and sw_y, with later
// entries kept as they are. A single number, an object or a string is kept unshifted. Integers
// beyond double precision come back as doubles after the shift.
TEST(SurfaceMerge, OriginsThatMoveOrStay) {
  struct Case {
    const char* origin;
    const char* expected;  // the surface's metadata, or the refusal
    // Only the overflow case overrides this: 1.7976931348623157e308 plus itself is infinite, which
    // is refused like a string or null coordinate.
    double sw_x = 100.0;
  } cases[] = {
      {R"([1,2,3])", R"({"origin":[101.0,202.0,3]})"},
      {R"([-1.5,2.25])", R"({"origin":[98.5,202.25]})"},
      {R"([18446744073709551615,-9223372036854775808,[true]])",
       R"({"origin":[1.8446744073709552e+19,-9.223372036854776e+18,[true]]})"},
      {R"([1])", R"({"origin":[1]})"},
      {R"({"x":1,"y":2})", R"({"origin":{"x":1,"y":2}})"},
      {R"("here")", R"({"origin":"here"})"},
      {R"(["1",2])", "surface response contains a non-numeric coordinate"},
      {R"([1,null])", "surface response contains a non-numeric coordinate"},
      {R"([1.7976931348623157e308,0])", "surface response contains a non-numeric coordinate",
       1.7976931348623157e308},
  };
  for (const Case& c : cases) {
    SurfaceMergerState state;
    JobBytes j = job("A", {"s"}, "", std::string(R"({"origin":)") + c.origin + "}");
    j.sw_x = c.sw_x;
    j.sw_y = 200.0;
    const std::string pushed = push(state, j);
    // A refused push is compared with the expected refusal, and an accepted one with the stored
    // surface metadata, so each case needs a fresh state.
    if (pushed != "ok") {
      EXPECT_EQ(pushed, c.expected) << c.origin;
      continue;
    }
    ASSERT_EQ(state.surfaces.size(), 1u);
    EXPECT_EQ(state.surfaces[0].metadata, c.expected) << c.origin;
  }
}

// Cells {0,-1,1} index the two triangle lists bounded by offsets {0,5,8}. Cell -1 gets an empty
// range and drawn 0, which gives offsets {0,5,5,8}. Within each list every complete triple is
// shifted by 100 and 200: 1,2,3 becomes 101,202,3 and 10,20,30 becomes 110,220,30. The trailing
// 4,5 of the first list stays as is.
TEST(SurfaceMerge, MovesEveryCompleteTripleOfDrawnCells) {
  SurfaceMergerState state;
  JobBytes j = make_job({"a"}, {{1.0, 2.0, 3.0}});
  Tris t;
  t.values = {1, 2, 3, 4, 5, 10, 20, 30};
  t.offsets = {0, 5, 8};
  t.cells = {0, -1, 1};
  t.cell_offsets = {0, 3};
  t.present = {1};
  set_triangles(j, t);
  j.sw_x = 100.0;
  j.sw_y = 200.0;
  ASSERT_EQ(push(state, j), "ok");
  const CellTriangles& c = *state.surfaces[0].cell_triangles;
  EXPECT_EQ(c.values, (std::vector<double>{101, 202, 3, 4, 5, 110, 220, 30}));
  EXPECT_EQ(c.offsets, (std::vector<std::uint32_t>{0, 5, 5, 8}));
  EXPECT_EQ(c.drawn, (std::vector<std::uint8_t>{1, 0, 1}));
}

// A run of jobs, some refused; the finished text and each job's verdict.
struct RunResult {
  std::vector<std::string> verdicts;
  std::string finished;
};
// Each run starts from a fresh state, so two runs can be compared by their finished text alone.
RunResult run(const std::vector<JobBytes>& jobs) {
  SurfaceMergerState state;
  RunResult r;
  for (const JobBytes& j : jobs) r.verdicts.push_back(push(state, j));
  r.finished = finish_text(std::move(state));
  return r;
}

// Each case places its refused job between a and c, and the finished text must equal that of a and
// c alone. So nothing the refused job carries may survive: not s4, its legends, its sensor count,
// its groups or its version. In BuildingOfAnEarlierJob, group h and building b9 come before the
// duplicate and must be dropped too, although accumulate_aggregates on its own keeps what it
// folded before a duplicate.
TEST(SurfaceMerge, RefusedJobsLeaveNoTrace) {
  const JobBytes a = job("A", {"s1", "s2"}, R"("aggregates":{"g":{"b1":1}},"min-legend":3,)"
                                            R"("sensor-count":5,"synth-params":{"surfgrid-version":7})");
  const JobBytes c = job("C", {"s3"}, R"("aggregates":{"g":{"b2":2}},"synth-params":{"surfgrid-version":7})");
  struct Case {
    const char* name;
    JobBytes refused;
    std::string expected;
  } cases[] = {
      {"SurfaceOfAnEarlierJob", job("B", {"s4", "s2"}, R"("min-legend":1,"sensor-count":9)"),
       R"(duplicate surface id "s2" while merging entry "B")"},
      {"BuildingOfAnEarlierJob", job("B", {"s4"}, R"("aggregates":{"h":{"b1":1},"g":{"b9":1,"b1":0}})"),
       R"(duplicate building id "b1" in aggregates group "g" while merging entry "B")"},
      {"GroupNotAnObject", job("B", {"s4"}, R"("aggregates":{"h":{"b1":1},"g":[1]})"),
       R"(Response shape mismatch for entry "B": expected a surface-shaped response)"},
      {"OtherVersion", job("B", {"s4"}, R"("synth-params":{"surfgrid-version":6},"sensor-count":2)"),
       "mixed surface-grid versions: entry \"A\" was synthesized with surfgrid-version 7, entry \"B\" "
       "with 6. The jobs of one result follow different sensor rules (see "
       "docs/surface-grid-versions.md); run the area again instead of merging a retry across the "
       "server upgrade"},
      {"NonNumericOrigin", job("B", {"s4"}, R"("max-legend":99)", R"({"origin":["x",1]})"),
       "surface response contains a non-numeric coordinate"},
  };
  // Jobs a and c share version 7 and have distinct ids, so both are accepted and form the
  // baseline.
  const RunResult without = run({a, c});
  ASSERT_EQ(without.verdicts, (std::vector<std::string>{"ok", "ok"}));
  for (const Case& k : cases) {
    const RunResult with = run({a, k.refused, c});
    EXPECT_EQ(with.verdicts, (std::vector<std::string>{"ok", k.expected, "ok"})) << k.name;
    EXPECT_EQ(with.finished, without.finished) << k.name;
  }
}

TEST(SurfaceMerge, SameSurfaceIdTwiceInOneJobIsRefused) {
  // The reader refuses a repeated id already; the merge holds the rule for any job it is given.
  SurfaceMergerState state;
  auto read = read_job(job("A", {"s1", "s2"}));
  ASSERT_TRUE(read.ok());
  SurfaceJob j = std::move(read).value();
  // Renaming the second surface after reading gets past the reader's check. merged_ids staying
  // empty shows that the first s1 was not kept either.
  j.surfaces[1].id = "s1";
  auto merged = merge_surface_job(state, std::move(j));
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().message(), R"(duplicate surface id "s1" while merging entry "A")");
  EXPECT_TRUE(state.merged_ids.empty());
}

// Job A is refused for its origin, so its version 7 must not be recorded; otherwise B's version 6
// would be refused as mixed.
TEST(SurfaceMerge, VersionOfAJobRefusedForItsOriginIsNotKept) {
  const RunResult r = run({job("A", {"s1"}, R"("synth-params":{"surfgrid-version":7})", R"({"origin":[null,1]})"),
                     job("B", {"s2"}, R"("synth-params":{"surfgrid-version":6})")});
  EXPECT_EQ(r.verdicts[0], "surface response contains a non-numeric coordinate");
  EXPECT_EQ(r.verdicts[1], "ok");
}

// B is refused for a1, yet C still merges. The surfaces object lists ids in push order a2, a1, c1,
// not sorted.
TEST(SurfaceMerge, JobsMergeInPushOrderAndNewIdsStillCount) {
  const RunResult r = run({job("A", {"a2", "a1"}), job("B", {"a1"}), job("C", {"c1"})});
  EXPECT_EQ(r.verdicts[1], R"(duplicate surface id "a1" while merging entry "B")");
  EXPECT_EQ(r.verdicts[2], "ok");
  EXPECT_EQ(r.finished.substr(0, r.finished.find('\n')),
            R"({"surfaces":{"a2":{},"a1":{},"c1":{}},"aggregates":{},"min-legend":0.0,)"
            R"("max-legend":0.0,"sensor-count":0})");
}

// 18446744073709551615 is the largest uint64, and adding 2 holds at that maximum instead of
// wrapping.
TEST(SurfaceMerge, SensorCountSaturates) {
  SurfaceMergerState state;
  ASSERT_EQ(push(state, job("A", {"a"}, R"("sensor-count":18446744073709551615)")), "ok");
  ASSERT_EQ(push(state, job("B", {"b"}, R"("sensor-count":2)")), "ok");
  EXPECT_EQ(state.sensor_count, std::numeric_limits<std::uint64_t>::max());
}

// Setting job_count to 1 makes the state look as if a job had already set its legends. The NaN
// minimum is replaced by the job's 4. The -0.0 maximum survives the equal 0.0, so a tie keeps the
// state's value, and neither 4.5 nor -3 replaces anything.
TEST(SurfaceMerge, LegendFoldsSkipNaNAndKeepTies) {
  SurfaceMergerState state;
  state.job_count = 1;
  state.min_legend = std::nan("");
  state.max_legend = -0.0;
  ASSERT_EQ(push(state, job("A", {"a"}, R"("min-legend":4,"max-legend":0.0)")), "ok");
  EXPECT_EQ(state.min_legend, 4.0);
  EXPECT_TRUE(std::signbit(*state.max_legend));  // a tie keeps the state's value
  ASSERT_EQ(push(state, job("B", {"b"}, R"("min-legend":4.5,"max-legend":-3)")), "ok");
  EXPECT_EQ(state.min_legend, 4.0);
  EXPECT_TRUE(std::signbit(*state.max_legend));
}

// No job at all is refused at finish, and so are jobs with no surfaces and an empty aggregates
// object. One aggregate group, even an empty one, is enough for a document.
TEST(SurfaceMerge, FinishNeedsASurfaceOrAnAggregateGroup) {
  EXPECT_EQ(run({}).finished, "refused: No surface results to merge");
  EXPECT_EQ(run({job("A", {}), job("B", {}, R"("aggregates":{})")}).finished,
            "refused: No surface results to merge");
  EXPECT_EQ(run({job("A", {}, R"("aggregates":{"g":{}},"sensor-count":2)")}).finished,
            R"({"surfaces":{},"aggregates":{"g":{}},"min-legend":0.0,"max-legend":0.0,)"
            R"("sensor-count":2})");
}

// present {0,1} gives the first surface no triangles and the second one an entry with no cells,
// since cell_offsets {0,0,0} spans zero cells for each. The first prints only its values; the
// second prints empty lists and the single offset 0.
TEST(SurfaceMerge, SurfacesWithAndWithoutCells) {
  SurfaceMergerState state;
  JobBytes j = make_job({"plain", "empty"}, {{2.0}, {}});
  Tris t;
  t.cell_offsets = {0, 0, 0};
  t.present = {0, 1};
  set_triangles(j, t);
  ASSERT_EQ(push(state, j), "ok");
  const std::string text = finish_text(std::move(state));
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "plain values 2.000000\nempty values | tris | offsets 0 | drawn");
}

// Accumulating aggregates and recording versions directly, as the other merges of surface
// results call them.
json::OwnedValue aggregates_of(std::string_view text) {
  // Parses the text as a metadata object whose members stand for one job's aggregates groups.
  auto r = parse_metadata_object(text);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}
// Copies each member into a vector, the form accumulate_aggregates takes.
std::vector<json::Member> members(const json::OwnedValue& v) {
  std::vector<json::Member> out;
  for (json::Member m : v.value().members()) out.push_back(m);
  return out;
}

// Groups are ordered by first appearance: g and h from e1, then k from e2. In h, b2 is folded
// before b1 turns up twice, so b2 stays and b3, which comes after the duplicate, is never added.
TEST(AccumulateAggregates, FoldsInFirstOccurrenceOrderAndStopsAtADuplicate) {
  AggregateAccumulator acc;
  const auto first = aggregates_of(R"({"g":{"b1":{"mean":1.5}},"h":{"b1":2}})");
  ASSERT_TRUE(accumulate_aggregates(acc, members(first), "e1").ok());
  const auto second = aggregates_of(R"({"k":{"b5":[]},"h":{"b2":3,"b1":4,"b3":5}})");
  auto r = accumulate_aggregates(acc, members(second), "e2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            R"(duplicate building id "b1" in aggregates group "h" while merging entry "e2")");
  // What came before the duplicate stays folded.
  std::string out;
  acc.write(out);
  EXPECT_EQ(out, R"({"g":{"b1":{"mean":1.5}},"h":{"b1":2,"b2":3},"k":{"b5":[]}})");
  EXPECT_TRUE(acc.holds("h", "b2"));
  EXPECT_FALSE(acc.holds("h", "b3"));
}

// g is folded before h turns out not to be an object, and it stays; the quote in the entry id is
// escaped in the message.
TEST(AccumulateAggregates, RefusesAGroupThatIsNotAnObject) {
  AggregateAccumulator acc;
  const auto job = aggregates_of(R"({"g":{"b1":1},"h":7})");
  auto r = accumulate_aggregates(acc, members(job), "e\"1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            R"(Response shape mismatch for entry "e\"1": expected a surface-shaped response)");
  EXPECT_TRUE(acc.holds("g", "b1"));
}

// An absent version fixes nothing. The first given version fixes the slot together with its entry,
// and later absent or equal versions pass. A different version is refused and leaves the slot
// unchanged.
TEST(RecordSurfgridVersion, FixesTheFirstVersionAndRefusesAnother) {
  SurfgridVersionSlot slot;
  EXPECT_TRUE(record_surfgrid_version(slot, std::nullopt, "e0").ok());
  EXPECT_FALSE(slot.first_entry);
  EXPECT_TRUE(record_surfgrid_version(slot, 7u, "e1").ok());
  EXPECT_TRUE(record_surfgrid_version(slot, std::nullopt, "e2").ok());
  EXPECT_TRUE(record_surfgrid_version(slot, 7u, "e3").ok());
  auto r = record_surfgrid_version(slot, 6u, "e4");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "mixed surface-grid versions: entry \"e1\" was synthesized with surfgrid-version 7, "
            "entry \"e4\" with 6. The jobs of one result follow different sensor rules (see "
            "docs/surface-grid-versions.md); run the area again instead of merging a retry across "
            "the server upgrade");
  EXPECT_EQ(slot.version, 7u);
  EXPECT_EQ(slot.first_entry, "e1");
}

}  // namespace
}  // namespace om::area_surface
