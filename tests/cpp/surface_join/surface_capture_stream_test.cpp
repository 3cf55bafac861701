/*
 * Tests the join of server surface results against locally synthesized capture layouts, and the
 * scheduler that runs those syntheses. Helpers build a box-shaped capture, synthesize its facade
 * layout through synthesize_capture, and dress that layout up as a JoinJob whose root echoes a
 * layout hash and synthesis parameters. join_surface_results then either fits each job to its
 * capture's layout, taking outlines and cell triangles, or records a fallback with a reason. A
 * Counting wrapper around StoreCaptures counts cache hits and inserts, so tests can see how often
 * synthesis ran. The later tests drive schedule_captures with injected run and apply callbacks to
 * check byte-size chunking, warm-up, memory pairing, answer order, faults and failed allocations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/synthesize_capture.h"
#include "capture_store/capture_source.h"
#include "core/parallel.h"
#include "surface_capture_stream/surface_capture_stream.h"
#include "surface_join_fit/surface_join_fit.h"
#include "surface_join_union/surface_join_union.h"
#include "support/bounded_wait.h"
#include "support/failing_allocations.h"

namespace om::surface_join {
namespace {

using capture::CaptureAnswer;
using surface_archive::SurfaceResultColumns;

// An axis-aligned box from (x0, y0), wound outward, as a capture mesh object.
std::string box(double x0, double y0, double sx = 4, double sy = 3, double sz = 3) {
  std::string c = R"({"coordinates":[)";
  // Each of the eight corners takes its coordinates from the bits of i: bit 0 adds sx to x, bit 1
  // adds sy to y, bit 2 lifts z to sz. So corner 5 is (x0+sx, y0, sz).
  for (int i = 0; i < 8; ++i) {
    // A comma goes between values but not before the first.
    if (i) c += ',';
    c += std::to_string(x0 + ((i & 1) ? sx : 0)) + ',' + std::to_string(y0 + ((i & 2) ? sy : 0)) + ',' +
         std::to_string((i & 4) ? sz : 0);
  }
  // Thirty-six indices, which make twelve triangles over the eight corners above.
  c += R"(],"indices":[0,2,3,0,3,1,4,5,7,4,7,6,0,1,5,0,5,4,2,6,7,2,7,3,0,4,6,0,6,2,1,3,7,1,7,5]})";
  return c;
}

// Frame keys start with the geometry id, so jobs with different ids never share surface ids.
std::string capture_of(std::string_view id, double x0 = 0, double sx = 4) {
  // Only x0 and the x size vary here; y0 stays 0 and the ground geometry is null.
  return R"({"v":1,"geometries":{")" + std::string(id) + R"(":)" + box(x0, 0, sx) + R"(},"ground-geometry":null})";
}

// Mode, grid, offset and sensor cap match what echo() writes, so a job built with the default echo
// claims the parameters the local layout was made with. The `emit` flag decides whether cell
// triangles are produced.
capture::CaptureSynthArgs facades(bool emit) {
  capture::CaptureSynthArgs a;
  a.mode = "facades";
  a.grid_size = 1.0;
  a.offset = 0.1;
  a.max_sensors = 100000;
  a.emit_cell_tris = emit;
  return a;
}

// Returns the same text for every index, so a one-capture synthesis reads it as capture 0.
struct OneText final : capture::CaptureBytesProvider {
  std::string text;
  std::string_view bytes(std::size_t) const override { return text; }
};
// Holds the single answer for layout_of to unpack.
struct Keep final : capture::CaptureSink {
  std::optional<CaptureAnswer> answer;
  bool deliver(std::size_t, CaptureAnswer a) override {
    answer = std::move(a);
    return false;
  }
};

// Synthesizes the range [0, 1) and unpacks the buffers. Exactly one answer is expected, and a
// refusal makes std::get throw.
synthesis::SynthesisBuffers layout_of(const std::string& capture, bool emit) {
  OneText p;
  p.text = capture;
  Keep k;
  capture::synthesize_capture(p, 0, 1, facades(emit), false, k);
  return std::get<capture::CaptureBuffers>(std::move(*k.answer)).buffers;
}

// The object form of the synth-params echo. Mode, partial-cells and surfgrid-version can be
// changed, so a test can make one field disagree with the local synthesis.
std::string echo(std::string_view mode = "facades", bool partial = true, std::uint32_t version = 7) {
  return R"({"mode":")" + std::string(mode) + R"(","grid-size":1.0,"offset":0.1,"max-sensors":100000,"partial-cells":)" +
         (partial ? "true" : "false") + R"(,"min-coverage":0.05,"emit-cell-tris":false,"surfgrid-version":)" +
         std::to_string(version) + "}";
}

// The server's answer for a layout: its surfaces and cells, the echoed hash and parameters.
JoinJob server_job(std::string entry, const synthesis::SynthesisBuffers& layout, std::string root, double ax = 0) {
  JoinJob j;
  j.entry_id = std::move(entry);
  j.anchor_x = ax;
  SurfaceResultColumns& c = j.columns;
  c.root_json = std::move(root);
  // Each cell gets one f32 value of 1.0. The area, mean and peak values are placeholders of 1.
  F32Values v;
  for (const synthesis::SurfaceFrame& f : layout.frames) {
    // Ids carry the entry prefix so that jobs never collide in the join's duplicate check. Such
    // ids do not match frame keys, which is why fitting_job overwrites them.
    c.ids.push_back(j.entry_id + ":" + f.key);
    c.origin.push_back(f.origin);
    c.u_axis.push_back(f.u_axis);
    c.v_axis.push_back(f.v_axis);
    c.grid_size.push_back(f.grid_size);
    c.area.push_back(1);
    c.mean.push_back(1);
    c.peak.push_back(1);
    c.nu.push_back(f.nu);
    c.nv.push_back(f.nv);
    // This prefix-sums cell counts per frame. It relies on value_offsets already holding a first
    // entry, because back() needs one.
    c.value_offsets.push_back(c.value_offsets.back() + static_cast<std::uint32_t>(f.cells.size()));
    v.values.insert(v.values.end(), f.cells.size(), 1.0f);
    c.cell_area_state.push_back(0);
    c.cell_tris_state.push_back(0);
    c.has_extra_fields.push_back(0);
  }
  // One zero per cell value, to match the values column.
  c.cell_area.assign(v.values.size(), 0.0f);
  c.values = std::move(v);
  return j;
}

// Server ids are frame keys (the fit matches them).
JoinJob fitting_job(std::string entry, const synthesis::SynthesisBuffers& layout, std::string_view hash,
                    const std::string& params = echo(), double ax = 0) {
  JoinJob j = server_job(entry, layout,
                         R"({"sensor-layout-hash":")" + std::string(hash) + R"(","synth-params":)" + params + "}", ax);
  // Raw frame keys are what the fit compares against. Two jobs fitted to the same layout would
  // therefore share ids, unless a test renames them.
  for (std::size_t k = 0; k < layout.frames.size(); ++k) j.columns.ids[k] = layout.frames[k].key;
  return j;
}

// A store source that counts what the stream asks of the cache.
struct Counting final : capture::CaptureSource {
  // Only lookups that return a layout count as hits; misses are not counted.
  capture::StoreCaptures& inner;
  int cached_hits = 0, inserts = 0;
  explicit Counting(capture::StoreCaptures& s) : inner(s) {}
  bool has_capture(std::uint64_t i) const override { return inner.has_capture(i); }
  std::string_view capture_bytes(std::uint64_t i) const override { return inner.capture_bytes(i); }
  std::optional<std::vector<std::optional<std::string_view>>> capture_list() const override {
    return inner.capture_list();
  }
  std::optional<capture::ContentKey> capture_key(std::uint64_t i) const override { return inner.capture_key(i); }
  capture::SharedLayout cached_synthesis(const capture::ContentKey& k, std::string_view p) const override {
    auto l = inner.cached_synthesis(k, p);
    // cached_synthesis is const in the interface, so the counter is bumped through a const_cast.
    if (l) ++const_cast<Counting*>(this)->cached_hits;
    return l;
  }
  void cache_synthesis(const capture::ContentKey& k, std::string p, capture::SharedLayout l) override {
    ++inserts;
    inner.cache_synthesis(k, std::move(p), std::move(l));
  }
  void release(std::uint64_t i) override { inner.release(i); }
};

struct Positions final : PositionsSink {
  std::vector<std::vector<float>> by_job;
  explicit Positions(std::size_t n) : by_job(n) {}
  // at() throws on a job index past the count given at construction, and a second call for a job
  // replaces its earlier positions.
  void positions(std::uint64_t g, std::span<const float> v) override { by_job.at(g).assign(v.begin(), v.end()); }
};

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  // The view borrows the string, which must outlive every use of the span.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each double is printed as its raw 64-bit pattern in hex, so 0.0 gives 0 and -0.0 gives
// 8000000000000000: the two zeros give different keys. The trailing flag comes from the second
// argument, not from the struct's own field. An unset mesh_cleaning prints as auto.
TEST(ParamsText, HexBitPatterns) {
  surface_response::SurfaceSynthParams p{"facades", 1.0, 0.1, 1000, true, 0.05, false, 7, std::nullopt};
  EXPECT_EQ(params_text(p, false), "facades|3ff0000000000000|3fb999999999999a|1000|true|3fa999999999999a|auto|7|false");
  p.grid_size = 0.0;
  p.offset = -0.0;
  p.mesh_cleaning = "none";
  EXPECT_EQ(params_text(p, true), "facades|0|8000000000000000|1000|true|3fa999999999999a|none|7|true");
  EXPECT_EQ(first_chars(std::string(300, 'x'), 200).size(), 200u);
  // first_chars counts characters, not bytes. A limit of 1 keeps both UTF-8 bytes of the first é.
  EXPECT_EQ(first_chars("éé", 1), "é");
}

TEST(CaptureStream, EveryFallbackReasonFromRealCaptures) {
  auto store = std::make_shared<capture::CaptureStoreState>();
  std::vector<JoinJob> jobs;
  std::vector<std::optional<std::string>> ids;
  // Job k's own capture, its layout, and the job the server answered for it.
  const auto add = [&](std::string entry, std::string_view hash_override, const std::string& params,
                       bool with_capture = true, std::string broken = {}) {
    const std::string cap = capture_of(entry);
    const auto layout = layout_of(cap, false);
    const std::string hash = hash_override == "=" ? layout.sensor_layout_hash : std::string(hash_override);
    JoinJob j = fitting_job(entry, layout, hash, params);
    if (with_capture) store->remember(entry, bytes_of(broken.empty() ? cap : broken));
    ids.push_back(with_capture ? std::optional<std::string>(entry) : std::nullopt);
    jobs.push_back(std::move(j));
  };
  // An empty hash.
  add("j0", "", echo());                         // no_hash
  // The mode is written with a capital letter, so it no longer equals the local "facades".
  add("j1", "=", echo("Facades"));               // no_echo
  // The array form of the echo: the mixed-version check reads the object form only.
  add("j2", "other", R"(["facades",1.0,0.1,100000,true,0.05,false,6])");  // hash_mismatch, version template
  add("j3", "=", echo());                        // frame_mismatch (renamed below)
  // The first id is no longer a frame key, and the fallback's detail quotes it.
  jobs.back().columns.ids[0] = "elsewhere";
  // The stored bytes declare version 2, which synthesis refuses.
  add("j4", "=", echo(), true, R"({"v":2})");    // synth_error
  add("j5", "=", echo());                        // fits
  // A job without a capture is skipped without any fallback, so job 6 is absent from the list
  // below.
  add("j6", "=", echo(), false);                 // no capture
  // The hash is wrong but every echoed parameter agrees.
  add("j7", "other", echo());                    // hash_mismatch, version 7
  capture::StoreCaptures source(ids, store);
  Counting counting(source);
  Positions sink(jobs.size());
  // The outline length job 5 should take, from a fresh synthesis of the same capture.
  const std::size_t j5_outline = [&] {
    std::size_t v = 0;
    for (const auto& f : layout_of(capture_of("j5"), false).frames) v += f.outline.size();
    return v;
  }();
  std::vector<std::size_t> surfaces;
  // Surface counts are read before the jobs are moved into the join.
  for (const JoinJob& j : jobs) surfaces.push_back(j.columns.surface_count());
  auto r = join_surface_results(std::move(jobs), counting, sink, false);
  ASSERT_TRUE(r) << r.error().message();
  const SurfaceJoin& j = r.value();
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (const JoinFallback& f : j.fallbacks) got.emplace_back(f.job, f.reason);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::string>>{{0, "no_hash"},
                                                                     {1, "no_echo"},
                                                                     {2, "hash_mismatch"},
                                                                     {3, "frame_mismatch"},
                                                                     {4, "synth_error"},
                                                                     {7, "hash_mismatch"}}));
  ASSERT_EQ(j.fallbacks.size(), 6u);
  // Fallbacks come in job order, so index 2 is job 2. Its detail compares the local version 7 with
  // the echoed version 6.
  EXPECT_EQ(j.fallbacks[2].detail, "surfgrid-version: local=7 server=6");
  EXPECT_EQ(j.fallbacks[3].detail, "elsewhere");
  EXPECT_EQ(j.fallbacks[4].detail->rfind("unsupported facade capture version", 0), 0u);
  EXPECT_EQ(j.fallbacks[5].detail, "params agree — the geometry itself differs (conform? terrain?)");
  EXPECT_EQ(counting.inserts, 4);  // j2, j3, j5, j7 synthesized; j4 refused, never cached
  // Only j5 takes its outline; every row of the run has an offset.
  std::size_t before5 = 0, rows = 0;
  for (std::size_t g = 0; g < surfaces.size(); ++g) {
    if (g < 5) before5 += surfaces[g];
    rows += surfaces[g];
  }
  ASSERT_EQ(j.outline_offsets.size(), rows + 1);
  EXPECT_EQ(j.outline.size(), j5_outline);
  EXPECT_EQ(j.outline_offsets[before5], 0u);
  // Outline offsets count in units of six values. For example, an outline of 48 values ends at
  // offset 8.
  EXPECT_EQ(j.outline_offsets[before5 + surfaces[5]], j5_outline / 6);
  EXPECT_EQ(j.outline_offsets.back(), j5_outline / 6);
  // No triangle table is built, because the join was called with emit false.
  EXPECT_FALSE(j.triangles);
}

// The three jobs share one capture's bytes, so they need one synthesis. Within a single join this
// takes one insert and no cache hit.
TEST(CaptureStream, OneSynthesisForThreeJobsAndACachedSecondJoin) {
  const std::string cap = capture_of("g");
  const auto layout = layout_of(cap, false);
  auto store = std::make_shared<capture::CaptureStoreState>();
  std::vector<JoinJob> jobs;
  std::vector<std::optional<std::string>> ids;
  for (const char* entry : {"a", "b", "c"}) {
    JoinJob j = fitting_job(entry, layout, layout.sensor_layout_hash);
    if (entry != std::string("a")) {
      // Prefixed ids no longer match frame keys, so only job a fits. Jobs b and c fall back with
      // frame_mismatch, and the detail is the first renamed id.
      for (std::string& id : j.columns.ids) id = entry + id;  // same capture, other surfaces
    }
    store->remember(entry, bytes_of(cap));
    ids.push_back(entry);
    jobs.push_back(std::move(j));
  }
  capture::StoreCaptures source(ids, store);
  Counting counting(source);
  Positions sink(3);
  auto r = join_surface_results(std::move(jobs), counting, sink, false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(counting.inserts, 1);
  EXPECT_EQ(counting.cached_hits, 0);
  ASSERT_EQ(r.value().fallbacks.size(), 2u);
  EXPECT_EQ(r.value().fallbacks[0], (JoinFallback{1, "frame_mismatch", "b" + layout.frames[0].key}));
  EXPECT_EQ(r.value().fallbacks[1].job, 2u);

  // A later join over the same capture and parameters finds the layout in the cache.
  std::vector<JoinJob> again;
  again.push_back(fitting_job("k0", layout, layout.sensor_layout_hash));
  store->remember("k0", bytes_of(cap));
  capture::StoreCaptures source2({std::optional<std::string>("k0")}, store);
  Counting counting2(source2);
  Positions sink2(1);
  auto r2 = join_surface_results(std::move(again), counting2, sink2, false);
  ASSERT_TRUE(r2);
  EXPECT_EQ(counting2.inserts, 0);
  EXPECT_EQ(counting2.cached_hits, 1);
  EXPECT_TRUE(r2.value().fallbacks.empty());
}

TEST(CaptureStream, CellTrianglesFromLayoutAndServer) {
  const std::string cap = capture_of("a"), cap_b = capture_of("b"), cap_c = capture_of("c");
  const synthesis::SynthesisBuffers layout = layout_of(cap, true);
  ASSERT_TRUE(layout.cell_tris);
  auto store = std::make_shared<capture::CaptureStoreState>();
  std::vector<JoinJob> jobs;
  // Anchors 5, 6 and 7 identify each job in table.anchors below.
  jobs.push_back(fitting_job("a", layout, layout.sensor_layout_hash, echo(), 5));
  // partial-cells false makes this job not_clipped, whatever its hash.
  jobs.push_back(fitting_job("b", layout_of(cap_b, true), "h", echo("facades", false), 6));  // not_clipped
  // The server's own triangles are reported as already_present, even though the hash is empty.
  JoinJob server = fitting_job("c", layout_of(cap_c, true), "", echo(), 7);  // server triangles, broken hash
  const std::uint32_t cells = server.columns.cell_count();
  surface_archive::TriangleTable t;
  // A table with a mask byte and an offset per cell. Only cell 0 holds a triangle, of nine floats.
  t.offsets.assign(1, 0);
  for (std::uint32_t k = 0; k < cells; ++k) {
    const bool drawn = k == 0;
    if (drawn) t.values.insert(t.values.end(), {0, 0, 0, 1, 0, 0, 0, 1, 0});
    t.offsets.push_back(static_cast<std::uint32_t>(t.values.size()));
    t.mask.push_back(drawn ? 1 : 0);
  }
  server.columns.triangles = t;
  jobs.push_back(std::move(server));
  store->remember("a", bytes_of(cap));
  store->remember("b", bytes_of(cap_b));
  store->remember("c", bytes_of(cap_c));
  capture::StoreCaptures source({"a", "b", "c"}, store);
  Positions sink(3);
  auto r = join_surface_results(std::move(jobs), source, sink, true);
  ASSERT_TRUE(r) << r.error().message();
  const SurfaceJoin& j = r.value();
  ASSERT_EQ(j.fallbacks.size(), 2u);
  EXPECT_EQ(j.fallbacks[0], (JoinFallback{1, "not_clipped", std::nullopt}));
  EXPECT_EQ(j.fallbacks[1], (JoinFallback{2, "already_present", std::nullopt}));
  ASSERT_TRUE(j.triangles);
  const CellTriangleTable& table = *j.triangles;
  // Job b falls back, so its group is not engaged. Job c is engaged through the server triangles.
  EXPECT_EQ(table.group_engaged, (std::vector<std::uint8_t>{1, 0, 1}));
  // Each job contributes an (x, y) anchor pair, with y left at 0.
  EXPECT_EQ(table.anchors, (std::vector<double>{5, 0, 6, 0, 7, 0}));
  EXPECT_EQ(table.triangles.size(), 3 * cells + 1);
  // Job c contributes exactly the one server triangle.
  EXPECT_EQ(table.group_triangles[3] - table.group_triangles[2], 1u);
  // Each triangle takes nine floats in the positions sink, so job a's triangle count is its
  // positions divided by 9.
  EXPECT_EQ(table.group_triangles[1], sink.by_job[0].size() / 9);
  EXPECT_EQ(sink.by_job[0].size(), layout.cell_tris->size());
  EXPECT_TRUE(sink.by_job[1].empty());
  EXPECT_EQ(sink.by_job[2], (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
}

// A synthesis asked for cell triangles always yields them, and the cache key tells the two kinds
// of layout apart, so only a cache entry filed under the wrong key brings a layout without them
// to a join that asks for them: the job then falls back and takes nothing from the layout.
TEST(CaptureStream, LayoutWithoutCellTrianglesWhenAsked) {
  const std::string cap = capture_of("a");
  const synthesis::SynthesisBuffers bare = layout_of(cap, false), full = layout_of(cap, true);
  ASSERT_FALSE(bare.cell_tris);
  ASSERT_TRUE(full.cell_tris && full.cell_tris_offsets);
  const surface_response::SurfaceSynthParams echoed{"facades", 1.0, 0.1, 100000, true, 0.05, false, 7, std::nullopt};
  const auto join_over = [&](const synthesis::SynthesisBuffers& layout, bool emit) {
    auto store = std::make_shared<capture::CaptureStoreState>();
    const capture::ContentKey key = store->remember("a", bytes_of(cap));
    // The layout is filed under the parameter key for `emit`. Passing bare with emit true is the
    // mis-filed case described above.
    store->cache_synthesis(key, params_text(echoed, emit), std::make_shared<const synthesis::SynthesisBuffers>(layout));
    std::vector<JoinJob> jobs;
    jobs.push_back(fitting_job("a", layout, layout.sensor_layout_hash));
    capture::StoreCaptures source({"a"}, store);
    Counting counting(source);
    Positions sink(1);
    auto r = join_surface_results(std::move(jobs), counting, sink, emit);
    if (!r) throw std::runtime_error(r.error().message());
    EXPECT_EQ(counting.cached_hits, 1);
    EXPECT_EQ(counting.inserts, 0);
    return std::make_pair(std::move(r).value(), sink.by_job[0]);
  };

  const auto [refused, refused_positions] = join_over(bare, true);
  ASSERT_EQ(refused.fallbacks.size(), 1u);
  EXPECT_EQ(refused.fallbacks[0].job, 0u);
  EXPECT_EQ(refused.fallbacks[0].reason, "no_cell_triangles");
  EXPECT_EQ(refused.fallbacks[0].detail,
            std::optional<std::string>("This layout has no cell triangles. Build it with emit_cell_tris=True."));
  ASSERT_TRUE(refused.triangles);
  EXPECT_EQ(refused.triangles->group_engaged, (std::vector<std::uint8_t>{0}));
  // The refused job takes no outline either, not just no triangles.
  EXPECT_TRUE(refused.outline.empty());
  EXPECT_TRUE(refused_positions.empty());

  const auto [with_tris, positions] = join_over(full, true);
  EXPECT_TRUE(with_tris.fallbacks.empty());
  ASSERT_TRUE(with_tris.triangles);
  EXPECT_EQ(with_tris.triangles->group_engaged, (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(positions.size(), full.cell_tris->size());

  // Without a request for triangles, the bare layout is enough and its outline is taken.
  const auto [not_asked, none] = join_over(bare, false);
  EXPECT_TRUE(not_asked.fallbacks.empty());
  EXPECT_FALSE(not_asked.triangles);
  EXPECT_FALSE(not_asked.outline.empty());
  EXPECT_TRUE(none.empty());
}

// No job has a capture, so even with emit true the join builds no triangle table and no outline
// offsets.
TEST(CaptureStream, NothingToRebuild) {
  std::vector<JoinJob> jobs;
  jobs.push_back(server_job("a", layout_of(capture_of("a"), false), "{}"));
  auto store = std::make_shared<capture::CaptureStoreState>();
  capture::StoreCaptures source({std::nullopt}, store);
  Positions sink(1);
  auto r = join_surface_results(std::move(jobs), source, sink, true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r.value().triangles);
  EXPECT_TRUE(r.value().outline_offsets.empty());
}

// ThreadLimit caps the worker pool. Outlines, triangles and positions must come out identical with
// one thread and with four.
TEST(CaptureStream, SameRowsAtOneAndManyThreads) {
  const auto run = [](std::size_t threads) {
    ThreadLimit limit(threads);
    auto store = std::make_shared<capture::CaptureStoreState>();
    std::vector<JoinJob> jobs;
    std::vector<std::optional<std::string>> ids;
    for (int k = 0; k < 6; ++k) {
      // Each capture has a different width (3 + k), so the six layouts differ.
      const std::string cap = capture_of("g" + std::to_string(k), 0, 3 + k);
      const auto layout = layout_of(cap, true);
      const std::string id = "j" + std::to_string(k);
      store->remember(id, bytes_of(cap));
      ids.push_back(id);
      jobs.push_back(fitting_job(id, layout, layout.sensor_layout_hash, echo(), k));
    }
    capture::StoreCaptures source(ids, store);
    Positions sink(jobs.size());
    auto r = join_surface_results(std::move(jobs), source, sink, true);
    EXPECT_TRUE(r);
    EXPECT_TRUE(r.value().fallbacks.empty());
    return std::make_tuple(r.value().outline, r.value().outline_offsets, r.value().triangles->triangles, sink.by_job);
  };
  EXPECT_EQ(run(1), run(4));
}

// ---- the scheduler, with an injected synthesizer

CaptureAnswer buffers_of(std::uint64_t bytes) {
  capture::CaptureBuffers b;
  b.buffers.points.assign(bytes / 8, 0.0);
  return b;
}

// Records each run's range and the peak number of runs in progress. `most` is only updated under
// the mutex in enter; leave only decrements `running`.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::atomic<int> running{0}, most{0};
  void enter(std::size_t s, std::size_t e) {
    std::lock_guard<std::mutex> lock(mutex);
    ranges.emplace_back(s, e);
    const int now = ++running;
    if (now > most) most = now;
  }
  void leave() { --running; }
};

// Sizes are 3, 2, 2, 2 and 2 MiB + 1. Capture 0 runs alone, 1 and 2 fill exactly 4 MiB together,
// and 3 and 4 would exceed 4 MiB by one byte, so they go apart. The result is {0,1}, {1,3}, {3,4},
// {4,5}.
TEST(ScheduleCaptures, ChunksAtTheFourMebibyteLine) {
  const std::uint64_t MiB = 1 << 20;
  const std::vector<std::string> texts = {std::string(3 * MiB, 'a'), std::string(2 * MiB, 'b'),
                                          std::string(2 * MiB, 'c'), std::string(2 * MiB, 'd'),
                                          std::string(2 * MiB + 1, 'e')};
  std::vector<std::string_view> views(texts.begin(), texts.end());
  Recorder rec;
  std::vector<std::size_t> applied;
  schedule_captures(
      views, 4,
      [&](std::size_t s, std::size_t e, const std::function<bool(std::size_t, CaptureAnswer)>& deliver) {
        rec.enter(s, e);
        for (std::size_t i = s; i < e; ++i) deliver(i, buffers_of(0));
        rec.leave();
      },
      [&](std::size_t i, CaptureAnswer) { applied.push_back(i); });
  std::sort(rec.ranges.begin(), rec.ranges.end());
  EXPECT_EQ(rec.ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 3}, {3, 4}, {4, 5}}));
  EXPECT_EQ(applied, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

// These small captures could share a chunk, but refusals carry no buffers. The warm-up therefore
// never ends: every capture runs alone, one at a time.
TEST(ScheduleCaptures, WarmUpKeepsOneCaptureInFlightUntilBuffers) {
  const std::vector<std::string> texts(4, std::string(100, 'x'));
  std::vector<std::string_view> views(texts.begin(), texts.end());
  Recorder rec;
  schedule_captures(
      views, 4,
      [&](std::size_t s, std::size_t e, const std::function<bool(std::size_t, CaptureAnswer)>& deliver) {
        rec.enter(s, e);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (std::size_t i = s; i < e; ++i) deliver(i, capture::CaptureRefused{"no"});
        rec.leave();
      },
      [](std::size_t, CaptureAnswer) {});
  EXPECT_EQ(rec.ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  EXPECT_EQ(rec.most, 1);
}

// A task holds a layout's memory until it hands its answers over; once it has delivered them the
// scheduler may start the next one while the first is still winding down, so a task counts as
// running from its start until just before its first delivery.
TEST(ScheduleCaptures, FactorFiftyKeepsLargeLayoutsApart) {
  // Five captures of 300 KiB each, one per chunk (chunk limit 1).
  const std::uint64_t size = 300 * 1024;
  const std::vector<std::string> texts(5, std::string(size, 'x'));
  std::vector<std::string_view> views(texts.begin(), texts.end());
  const auto most_at = [&](std::uint64_t ratio, bool pairs_expected) {
    Recorder rec;
    schedule_captures(
        views, 1,
        [&](std::size_t s, std::size_t e, const std::function<bool(std::size_t, CaptureAnswer)>& deliver) {
          rec.enter(s, e);
          std::this_thread::sleep_for(std::chrono::milliseconds(60));
          // Where two may run side by side (after the warm-up capture, which runs alone), a task
          // waits boundedly for its partner, so a loaded machine that starts the second one late
          // cannot hide the pairing.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
          while (pairs_expected && s != 0 && rec.most.load() < 2 &&
                 std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
          }
          // The task leaves before it delivers, so it counts as running only until its first
          // delivery, as the comment above describes.
          rec.leave();
          // Only capture 0 reports a sized layout, ratio × 300 KiB, from which the scheduler
          // judges later captures. At 12 that is 3.6 MiB each, and a pair fits.
          for (std::size_t i = s; i < e; ++i) deliver(i, buffers_of(i == 0 ? ratio * size : 0));
        },
        [](std::size_t, CaptureAnswer) {});
    return rec.most.load();
  };
  EXPECT_EQ(most_at(50, false), 1);  // 50 × 300 KiB twice is past 24 MiB
  EXPECT_EQ(most_at(12, true), 2);   // at the starting factor two run side by side
}

TEST(ScheduleCaptures, AnswersAppliedInIndexOrder) {
  ThreadLimit limit(4);
  // Two MiB plus one byte each, so no two share a 4 MiB chunk.
  const std::vector<std::string> texts(4, std::string((2 << 20) + 1, 'x'));  // one capture a chunk, three fit the budget
  std::vector<std::string_view> views(texts.begin(), texts.end());
  std::atomic<int> turn{0};
  std::vector<std::size_t> delivered, applied;
  std::mutex mutex;
  schedule_captures(
      views, 4,
      [&](std::size_t s, std::size_t e, const std::function<bool(std::size_t, CaptureAnswer)>& deliver) {
        for (std::size_t i = s; i < e; ++i) {
          // After the warm-up capture 0: capture 3 answers first, then 1, then 2.
          const int mine = i == 0 ? -1 : i == 3 ? 0 : i == 1 ? 1 : 2;
          while (mine >= 0 && turn.load() != mine) std::this_thread::yield();
          {
            std::lock_guard<std::mutex> lock(mutex);
            delivered.push_back(i);
          }
          deliver(i, buffers_of(0));
          if (mine >= 0) ++turn;
        }
      },
      [&](std::size_t i, CaptureAnswer) { applied.push_back(i); });
  EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 3, 1, 2}));
  // apply still sees the answers in index order, so the scheduler holds answer 3 until 1 and 2
  // have arrived.
  EXPECT_EQ(applied, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(ScheduleCaptures, FaultRaisedAfterEveryTaskEnded) {
  ThreadLimit limit(4);
  // Each capture is 3 MiB, so every capture runs as its own task.
  const std::vector<std::string> texts(6, std::string(3 << 20, 'x'));
  std::vector<std::string_view> views(texts.begin(), texts.end());
  std::atomic<int> running{0};
  std::vector<std::size_t> applied;
  EXPECT_THROW(schedule_captures(
                   views, 4,
                   [&](std::size_t s, std::size_t e,
                       const std::function<bool(std::size_t, CaptureAnswer)>& deliver) {
                     ++running;
                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                     for (std::size_t i = s; i < e; ++i) {
                       if (i == 2) {
                         --running;
                         // running is dropped before the throw, so the later check sees zero only
                         // if every task has ended before schedule_captures rethrows.
                         throw std::runtime_error("boom");
                       }
                       deliver(i, buffers_of(0));
                     }
                     --running;
                   },
                   [&](std::size_t i, CaptureAnswer) { applied.push_back(i); }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  // Answers past the failing index are never applied, because index-order application waits on
  // capture 2.
  for (std::size_t i : applied) EXPECT_LT(i, 2u);
}

// With memory gone from some allocation on, the scheduler's tasks cannot queue their answers nor
// their faults: the join then ends in the failure, never waiting for a message that will not come.
// The pool is capped to the calling thread, so every allocation is counted.
TEST(ScheduleCaptures, SendsThatFailEndTheWaitInAFailedAllocation) {
  const std::vector<std::string> texts(4, std::string(100, 'x'));
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  ThreadLimit limit(1);
  const auto attempt = [&](std::size_t nth) {
    // Runs on its own thread, so finish_within can bound a scheduler that would otherwise wait
    // forever.
    return std::async(std::launch::async, [&views, nth] {
      std::vector<std::size_t> applied;
      // Reserved before the failing allocations start, so that apply's push_back does not allocate
      // and take part in the count.
      applied.reserve(views.size());
      const CaptureRun run = [](std::size_t s, std::size_t e,
                                const std::function<bool(std::size_t, CaptureAnswer)>& deliver) {
        for (std::size_t i = s; i < e; ++i) deliver(i, capture::CaptureRefused{"no"});
      };
      const std::function<void(std::size_t, CaptureAnswer)> apply = [&](std::size_t i, CaptureAnswer) {
        applied.push_back(i);
      };
      test_alloc::FailFrom no_memory(nth);
      try {
        schedule_captures(views, 1, run, apply);
      } catch (const std::bad_alloc&) {
        // bad_alloc counts as a clean failure only if the injected failure actually fired;
        // otherwise the outcome is -1.
        return no_memory.fired() ? 1 : -1;
      }
      // A lost message may be a task's last "done", which the join does not need.
      if (applied.size() != views.size()) return -1;
      // 0 means the run finished before the nth allocation, which ends the loop below.
      return no_memory.fired() ? 1 : 0;
    });
  };
  std::size_t failed_runs = 0;
  // Moves the failure point one allocation later each time, until a run completes without reaching
  // it.
  for (std::size_t nth = 1;; ++nth) {
    auto ended = attempt(nth);
    const int outcome = test_waits::finish_within(ended, "a scheduler whose sends fail");
    ASSERT_NE(outcome, -1) << "allocation " << nth;
    if (outcome == 0) break;
    ++failed_runs;
  }
  // More than two failure points were tried and each ended in bad_alloc rather than a hang.
  EXPECT_GT(failed_runs, 2u);
}

}  // namespace
}  // namespace om::surface_join
