/*
 * Tests the canonical ordering of jobs and the core union of surface results when no captures are
 * available. natural_cmp and job_order set the order. A job helper builds two-cell surfaces with
 * f64 values. join() runs join_surface_results against NoSource, which has no captures and records
 * releases. Only the merge is exercised: ids, cell offsets, values, anchored origins, root fields,
 * extras, and the texts of its refusals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "surface_join_order/surface_join_order.h"
#include "surface_join_union/surface_join_union.h"

namespace om::surface_join {
namespace {

using surface_archive::SurfaceResultColumns;

TEST(NaturalCmp, OrderTable) {
  const std::string thirty_nines(30, '9');
  const std::string big = "1" + std::string(30, '0');
  // Each pair must compare less in both directions. Digit runs compare as numbers ("job2" <
  // "job10"), even past 64 bits (thirty 9s < 1 followed by 30 zeros). When the numbers are equal,
  // the zero-padded run comes first ("a007" < "a7"). A digit sorts before a letter ("a1" < "aa").
  const std::vector<std::pair<std::string, std::string>> less = {
      {"job2", "job10"}, {"a9b", "a10a"}, {"a99", "b1"},   {"a007", "a7"}, {"x08y", "x8z"}, {"a1", "a1b"},
      {"", "a"},         {"a1", "aa"},    {"a-1", "a1"},   {"z1", "é1"},   {thirty_nines, big}, {"a01", "a1"},
      {"007", "7"}};
  for (const auto& [a, b] : less) {
    EXPECT_TRUE(natural_cmp(a, b) < 0) << a << " < " << b;
    EXPECT_TRUE(natural_cmp(b, a) > 0) << b << " > " << a;
  }
  EXPECT_TRUE(natural_cmp("e10", "e10") == 0);
}

TEST(JobOrder, StableOverDuplicatesAndEmpty) {
  const std::vector<std::string> ids = {"e10", "e9", "e9", "a"};
  // Indices in natural id order: "a" (3), then the two "e9" in input order (1, 2), then "e10" (0).
  EXPECT_EQ(job_order(ids), (std::vector<std::uint64_t>{3, 1, 2, 0}));
  EXPECT_TRUE(job_order({}).empty());
}

// A job of `n` surfaces named prefix0.., each of 2 cells with f64 values.
JoinJob job(std::string entry, std::vector<std::string> ids, std::string root = "{}", double ax = 0, double ay = 0) {
  JoinJob j;
  j.entry_id = std::move(entry);
  SurfaceResultColumns& c = j.columns;
  c.root_json = std::move(root);
  F64Values v;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // Surface k has origin (k, 1, 2), a 2×1 grid, and values k and k + 0.5.
    c.origin.push_back({double(k), 1.0, 2.0});
    c.u_axis.push_back({1, 0, 0});
    c.v_axis.push_back({0, 0, 1});
    c.grid_size.push_back(1);
    c.area.push_back(2);
    c.mean.push_back(double(k));
    c.peak.push_back(double(k));
    c.nu.push_back(2);
    c.nv.push_back(1);
    c.value_offsets.push_back(c.value_offsets.back() + 2);
    v.values.push_back(double(k));
    v.values.push_back(double(k) + 0.5);
    // NaN areas with state 0 mean no cell area. The merged cell_area stays empty unless some job
    // sets a state.
    c.cell_area.push_back(NAN);
    c.cell_area.push_back(NAN);
    c.cell_area_state.push_back(0);
    c.cell_tris_state.push_back(0);
    c.has_extra_fields.push_back(0);
  }
  c.values = std::move(v);
  c.ids = std::move(ids);
  j.anchor_x = ax;
  j.anchor_y = ay;
  return j;
}

struct NoSource final : capture::CaptureSource {
  std::vector<std::uint64_t> released;
  bool has_capture(std::uint64_t) const override { return false; }
  std::string_view capture_bytes(std::uint64_t) const override { return {}; }
  std::optional<std::vector<std::optional<std::string_view>>> capture_list() const override { return std::nullopt; }
  std::optional<capture::ContentKey> capture_key(std::uint64_t) const override { return std::nullopt; }
  capture::SharedLayout cached_synthesis(const capture::ContentKey&, std::string_view) const override { return {}; }
  void cache_synthesis(const capture::ContentKey&, std::string, capture::SharedLayout) override {}
  void release(std::uint64_t i) override { released.push_back(i); }
};

Result<SurfaceJoin, SurfaceMergeError> join(std::vector<JoinJob> jobs, bool emit = false) {
  NoSource source;
  DiscardPositions sink;
  auto out = join_surface_results(std::move(jobs), source, sink, emit);
  // NoSource's release is never called.
  EXPECT_TRUE(source.released.empty()) << "the core leaves releasing to its caller";
  return out;
}

std::string refusal(std::vector<JoinJob> jobs) {
  auto r = join(std::move(jobs));
  EXPECT_FALSE(r);
  return r ? std::string() : r.error().message();
}

TEST(JoinSurfaceResults, CanonicalOrderRebasesAndMovesOrigins) {
  std::vector<JoinJob> jobs;
  jobs.push_back(job("e10", {"b0", "b1"}, R"({"sensor-count":3,"min-legend":2})", 100, 200));
  jobs.push_back(job("e9", {"a0"}, R"({"sensor-count":4,"max-legend":7.5,"min-legend":1.5})", 10, 20));
  auto r = join(std::move(jobs));
  ASSERT_TRUE(r) << r.error().message();
  const SurfaceJoin& j = r.value();
  // e9 sorts before e10, so job 1 comes first.
  EXPECT_EQ(j.job_order, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(j.id_text, "a0b0b1");
  EXPECT_EQ(j.id_offsets, (std::vector<std::uint32_t>{0, 2, 4, 6}));
  EXPECT_EQ(j.id_unit_offsets, j.id_offsets);
  EXPECT_EQ(j.cell_offsets, (std::vector<std::uint32_t>{0, 2, 4, 6}));
  // Anchors shift x and y only. For example, e9's surface at (0, 1, 2) with anchor (10, 20)
  // becomes (10, 21, 2).
  EXPECT_EQ(j.origin, (std::vector<double>{10, 21, 2, 100, 201, 2, 101, 201, 2}));
  EXPECT_EQ(std::get<F64Values>(j.values).values, (std::vector<double>{0, 0.5, 0, 0.5, 1, 1.5}));
  // sensor-count adds up (3 + 4). The legend bounds take the min of the mins and the one max
  // given.
  EXPECT_EQ(j.sensor_count, 7u);
  EXPECT_EQ(j.min_legend, 1.5);
  EXPECT_EQ(j.max_legend, 7.5);
  EXPECT_TRUE(j.cell_area.empty());
  EXPECT_TRUE(j.outline_offsets.empty());
  EXPECT_FALSE(j.triangles);
  EXPECT_TRUE(j.fallbacks.empty());
}

TEST(JoinSurfaceResults, RefusalsWithTheirTexts) {
  EXPECT_EQ(refusal({}), "No surface results to merge");
  {
    std::vector<JoinJob> jobs;
    jobs.push_back(job("e1", {"s1"}));
    jobs.push_back(job("e10", {"s1"}));
    EXPECT_EQ(refusal(std::move(jobs)), R"(duplicate surface id "s1" while merging entry "e10")");
  }
  {
    std::vector<JoinJob> jobs;
    // No surfaces, and an aggregates value of null rather than an object.
    jobs.push_back(job("e1", {}, R"({"aggregates":null})"));
    EXPECT_EQ(refusal(std::move(jobs)),
              R"(Response shape mismatch for entry "e1": expected a surface-shaped response)");
  }
  {
    std::vector<JoinJob> jobs;
    // Jobs that are all empty count as no results.
    jobs.push_back(job("e1", {}));
    jobs.push_back(job("e2", {}));
    EXPECT_EQ(refusal(std::move(jobs)), "No surface results to merge");
  }
  {
    std::vector<JoinJob> jobs;
    // 1e308 plus a 1e308 anchor overflows to infinity, which is refused as non-numeric.
    jobs.push_back(job("e1", {"s"}, "{}", 0, 1e308));
    jobs[0].columns.origin[0][1] = 1e308;
    EXPECT_EQ(refusal(std::move(jobs)), "surface response contains a non-numeric coordinate");
  }
  {
    std::vector<JoinJob> jobs;
    jobs.push_back(job("e1", {"s"}, "[1]"));
    const std::string text = refusal(std::move(jobs));
    EXPECT_EQ(text.rfind("surface \"e1\": ", 0), 0u) << text;
  }
  {
    std::vector<JoinJob> jobs;
    // Mixed surfgrid versions are refused, and the text names the second entry.
    jobs.push_back(job("e1", {"s"}, R"({"synth-params":{"surfgrid-version":6}})"));
    jobs.push_back(job("e2", {"t"}, R"({"synth-params":{"surfgrid-version":7}})"));
    EXPECT_NE(refusal(std::move(jobs)).find("e2"), std::string::npos);
  }
  // Counts up to 2^32 − 1 fit a u32; 2^32 is refused.
  auto merged = merged_u32(4294967296u, "cells");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message(), R"(surface "<merge>": the merged result exceeds 2^32 cells)");
  EXPECT_TRUE(merged_u32(4294967295u, "cells"));
}

TEST(JoinSurfaceResults, RootEdgeCases) {
  std::vector<JoinJob> jobs;
  jobs.push_back(job("e1", {}, R"({"sensor-count":12.0,"aggregates":{"buildings":{"b1":{"x":1}}}})"));
  jobs.push_back(job("e2", {"s"}, R"({"sensor-count":18446744073709551615})"));
  jobs.push_back(job("e3", {"t"}, R"({"sensor-count":5,"min-legend":"x"})"));
  jobs[1].columns.origin[0][2] = NAN;
  auto r = join(std::move(jobs));
  ASSERT_TRUE(r) << r.error().message();
  // 12 + (2^64 − 1) + 5 saturates at the u64 maximum instead of wrapping.
  EXPECT_EQ(r.value().sensor_count, std::numeric_limits<std::uint64_t>::max());
  // A non-numeric min-legend is ignored, leaving 0.0.
  EXPECT_EQ(r.value().min_legend, 0.0);
  // NaN in an origin passes through, unlike the overflow to infinity above.
  EXPECT_TRUE(std::isnan(r.value().origin[2]));
  std::string agg;
  r.value().aggregates.write(agg);
  EXPECT_EQ(agg, R"({"buildings":{"b1":{"x":1}}})");

  std::vector<JoinJob> only_group;
  // A job with only aggregates is accepted with zero surfaces and a single 0 cell offset.
  only_group.push_back(job("e1", {}, R"({"aggregates":{"g":{}}})"));
  auto empty = join(std::move(only_group));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().surface_count(), 0u);
  EXPECT_EQ(empty.value().cell_offsets, std::vector<std::uint32_t>{0});
}

TEST(JoinSurfaceResults, ValueDtypesFollowTheJobs) {
  const auto with = [](std::string entry, std::string id, SurfaceValues v) {
    JoinJob j = job(std::move(entry), {std::move(id)});
    j.columns.values = std::move(v);
    return j;
  };
  // Bit k of valid marks value k. 0b10 leaves 150 invalid and makes −7 valid; a divisor of 100
  // gives −0.07.
  const auto i2 = [](std::uint32_t divisor) { return I16Values{{150, -7}, {0b10}, divisor}; };
  {
    std::vector<JoinJob> jobs;
    jobs.push_back(with("e1", "a", F32Values{{1.5f, 2.5f}}));
    jobs.push_back(with("e2", "b", i2(100)));
    auto r = join(std::move(jobs));
    ASSERT_TRUE(r);
    // Mixing f32 with i16 widens everything to f64, and an invalid i16 value becomes NaN.
    const auto& v = std::get<F64Values>(r.value().values).values;
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[3], -0.07);
  }
  {
    std::vector<JoinJob> jobs;
    jobs.push_back(with("e1", "a", i2(100)));
    jobs.push_back(with("e2", "b", i2(100)));
    auto r = join(std::move(jobs));
    ASSERT_TRUE(r);
    const auto& v = std::get<I16Values>(r.value().values);
    EXPECT_EQ(v.divisor, 100u);
    EXPECT_EQ(v.values, (std::vector<std::int16_t>{150, -7, 150, -7}));
    // The second job's valid bits are shifted past the first job's two values, giving 0b1010.
    EXPECT_EQ(v.valid, std::vector<std::uint8_t>{0b1010});
  }
  {
    std::vector<JoinJob> jobs;
    jobs.push_back(with("e1", "a", i2(100)));
    jobs.push_back(with("e2", "b", i2(1000)));
    auto r = join(std::move(jobs));
    ASSERT_TRUE(r);
    // Different divisors cannot share i16, so the result falls back to f64.
    EXPECT_TRUE(std::holds_alternative<F64Values>(r.value().values));
  }
}

TEST(JoinSurfaceResults, CellAreaExtrasAndUtf16Units) {
  std::vector<JoinJob> jobs;
  // "x😀" is 5 UTF-8 bytes but 3 UTF-16 units, since the emoji is a surrogate pair; that explains
  // the two offset lists below.
  jobs.push_back(job("e1", {"x\xF0\x9F\x98\x80", "b"}));
  jobs.push_back(job("e2", {"c"}));
  // State 2 on e2 brings its cell areas in. Surface 2's first cell lands at index 4.
  jobs[1].columns.cell_area_state[0] = 2;
  jobs[1].columns.cell_area = {0.25f, 0.5f};
  jobs[0].columns.has_extra_fields = {1, 0};
  // The first surface's members are all standard fields, so its extras reduce to "{}". Surface "b"
  // has its flag at 0, so it is skipped. For "c", only the standard "mean" is dropped, and the
  // other members keep their order.
  jobs[0].columns.fields_json =
      R"([["x😀",{"origin":[0,1,2],"nu":2,"cell-area":0}],["b",{"label":"k","zeta":[1,2.0],"alpha":null}]])";
  jobs[1].columns.has_extra_fields = {1};
  jobs[1].columns.fields_json = R"([["c",{"label":"k","zeta":[1,2.0],"alpha":null,"mean":3}]])";
  auto r = join(std::move(jobs));
  ASSERT_TRUE(r) << r.error().message();
  const SurfaceJoin& j = r.value();
  EXPECT_EQ(j.id_offsets, (std::vector<std::uint32_t>{0, 5, 6, 7}));
  EXPECT_EQ(j.id_unit_offsets, (std::vector<std::uint32_t>{0, 3, 4, 5}));
  ASSERT_EQ(j.cell_area.size(), 6u);
  EXPECT_EQ(j.cell_area[4], 0.25f);
  ASSERT_EQ(j.extras.size(), 2u);
  EXPECT_EQ(j.extras[0].surface, 0u);
  EXPECT_EQ(j.extras[0].members_json, "{}");
  EXPECT_EQ(j.extras[1].surface, 2u);
  EXPECT_EQ(j.extras[1].members_json, R"({"label":"k","zeta":[1,2.0],"alpha":null})");
}

}  // namespace
}  // namespace om::surface_join
