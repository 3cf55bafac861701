/*
 * Tests decode_area_tile on gzip-wrapped binary frames, then AreaGridMerger under threads,
 * injected faults and failed allocations. The helpers build the archives: lanes turns values into
 * raw bytes, and frame_archive writes a canonical frame and gzips it. numeric, f32_tile and
 * categorical_tile fill section 1 with cell values and section 2 with validity bits. small_run
 * gives each merger the same layout over one fixed polygon. The tests compare outcome kinds, the
 * texts kMergerFinished and kMergerPoisoned, and finished canvases.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "area_grid/area_grid_merger.h"
#include "area_grid/area_grid_tile.h"
#include "json/json_reader.h"
#include "binary_frame/frame_writer.h"
#include "support/all_or_nothing.h"
#include "support/deflated.h"

namespace om {
namespace {

using Bytes = std::vector<std::uint8_t>;
using binary_frame::FrameSection;
using binary_frame::SectionDtype;

template <class T>
Bytes lanes(const std::vector<T>& values) {
  Bytes out(values.size() * sizeof(T));
  // The copy is skipped for an empty vector, whose data() may be null.
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// 31, in zlib's window-bits convention, is a 15-bit window with a gzip wrapper.
Bytes gzip(std::span<const std::uint8_t> in) { return testing::deflated(in, 31); }

Bytes frame_archive(std::uint16_t family, const std::string& metadata,
                    const std::vector<FrameSection>& sections) {
  // The exact frame length is computed first because write_frame takes it; value() asserts that
  // both steps succeeded.
  const auto total = binary_frame::canonical_frame_length(metadata.size(), sections);
  auto written = binary_frame::write_frame(family, metadata, sections, total.value());
  return gzip(written.value().span());
}

Bytes numeric(SectionDtype dtype, const Bytes& values, std::uint64_t count, const Bytes& bits,
              const std::string& extra = "") {
  // Family 2 with a 2x2 shape; `extra` lands inside the metadata object just before its closing
  // brace, e.g. `,"valueDivisor":10`.
  return frame_archive(
      2, R"({"schemaVersion":1,"shape":[2,2],"root":"object")" + extra + "}",
      {{1, dtype, count, values}, {2, SectionDtype::U8, bits.size(), bits}});
}

TEST(DecodeAreaTile, NumericFramesByDtype) {
  struct Case {
    const char* name;
    Bytes archive;
    std::size_t kind;  // AreaTile index; 5 empty
    std::vector<double> cells;
  };
  // The validity bits run from the low bit, one per cell. 0b1101 marks cells 0, 2 and 3 valid, so
  // cell 1 reads as NaN. 0x3C00 is 1.0 in IEEE half precision, and the i16 values are divided by
  // 10, so 15 becomes 1.5. Each "empty" case has all bits clear and decodes to kind 5, with no
  // cells to check.
  const Case cases[] = {
      {"f32", numeric(SectionDtype::F32, lanes<float>({1.5f, 0, -2, 4}), 4, {0b1101}), 1,
       {1.5, NAN, -2, 4}},
      {"f32 empty", numeric(SectionDtype::F32, lanes<float>({0, 0, 0, 0}), 4, {0}), 5, {}},
      {"f16", numeric(SectionDtype::F16, lanes<std::uint16_t>({0x3C00, 0, 0, 0}), 4, {0b0001}),
       0, {1.0, NAN, NAN, NAN}},
      {"f16 empty", numeric(SectionDtype::F16, lanes<std::uint16_t>({0, 0, 0, 0}), 4, {0}), 5, {}},
      {"i16 /10", numeric(SectionDtype::I16, lanes<std::int16_t>({15, 0, -3, 7}), 4, {0b1101},
                          R"(,"valueDivisor":10)"),
       2, {1.5, NAN, -0.3, 0.7}},
      {"i16 empty", numeric(SectionDtype::I16, lanes<std::int16_t>({0, 0, 0, 0}), 4, {0},
                            R"(,"valueDivisor":1)"), 5, {}},
      {"f64", numeric(SectionDtype::F64, lanes<double>({0.25, 0, 0, 0}), 4, {0b0001}), 3,
       {0.25, NAN, NAN, NAN}},
  };
  for (const Case& c : cases) {
    auto r = decode_area_tile(c.archive);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r.value().rows, 2u);
    EXPECT_EQ(r.value().cols, 2u);
    ASSERT_EQ(r.value().tile.index(), c.kind) << c.name;
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
      const double v = area_tile_value_at(r.value().tile, i);
      // Expected NaNs are checked with isnan, since NaN never compares equal to itself.
      if (std::isnan(c.cells[i])) {
        EXPECT_TRUE(std::isnan(v)) << c.name << " " << i;
      } else {
        EXPECT_DOUBLE_EQ(v, c.cells[i]) << c.name << " " << i;
      }
    }
  }
}

TEST(DecodeAreaTile, CategoricalFramesAndReasons) {
  const std::string meta = R"({"schemaVersion":1,"shape":[1,3],"root":"object","dictionary":["b","a","7"]})";
  const Bytes codes = lanes<std::uint32_t>({1, 0, 0});
  // Codes 1, 0, 0 index the dictionary; bits 0b011 leave the third cell without a value even
  // though its code is 0.
  const Bytes bits = {0b011};
  auto r = decode_area_tile(frame_archive(3, meta, {{1, SectionDtype::U32, 3, codes},
                                                    {2, SectionDtype::U8, 1, bits}}));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& cat = std::get<CategoricalTile>(r.value().tile);
  EXPECT_EQ(cat.cells[0], 1u);
  EXPECT_EQ(cat.cells[1], 0u);
  EXPECT_FALSE(cat.cells[2].has_value());
  EXPECT_EQ(cat.labels, (std::vector<std::string>{"b", "a", "7"}));

  struct Refused {
    Bytes archive;
    const char* reason;
  };
  // The first two archives, which are not gzip and which hold too short a frame, only need some
  // message. The family-4 frame must give the exact mismatch text.
  const Refused refused[] = {
      {Bytes{1, 2, 3}, nullptr},
      {gzip(Bytes{'O', 'M', 'B', 'F', 0, 0}), nullptr},
      {frame_archive(4, R"({"schemaVersion":1})", {}),
       "result family does not match the requested decoder"},
  };
  for (const Refused& c : refused) {
    auto e = decode_area_tile(c.archive);
    ASSERT_FALSE(e.ok());
    EXPECT_FALSE(e.error().empty());
    if (c.reason != nullptr) {
      EXPECT_EQ(e.error(), c.reason);
    }
  }
}

AreaMergerCore small_run(std::uint64_t side) {
  // Tiles of 4 cells at 10 m each, stepping 2 cells (20 m), so each tile adds 2 cells per side to
  // the canvas.
  const std::string config =
      R"({"inference_size_m":40,"inference_size_cells":4,"context_size_m":40,"step_m":20,)"
      R"("step_cells":2,"cell_size_m":10})";
  const std::string polygon =
      R"({"type":"Polygon","coordinates":[[[0,0],[0.01,0],[0.01,0.01],[0,0.01],[0,0]]]})";
  auto c = json::parse(config);
  auto p = json::parse(polygon);
  auto core = area_merger_core(side, side, c.value().root(), p.value().root(), "default",
                               std::nullopt, std::nullopt);
  EXPECT_TRUE(core.ok()) << core.error();
  return std::move(core).value();
}

Bytes f32_tile(float base) {
  std::vector<float> v(16);
  for (std::size_t i = 0; i < 16; ++i) v[i] = base + static_cast<float>(i);
  // All 16 cells carry base + i, and both bitmask bytes are 0xFF, so every cell is valid.
  return frame_archive(2, R"({"schemaVersion":1,"shape":[4,4],"root":"object"})",
                       {{1, SectionDtype::F32, 16, lanes(v)},
                        {2, SectionDtype::U8, 2, Bytes{0xFF, 0xFF}}});
}

TEST(AreaGridMergerThreads, ParallelPushesEqualASequentialRun) {
  std::vector<Bytes> tiles;
  // 64 tiles on an 8x8 grid, row t / 8, column t % 8. The canvas is 8 x 2 = 16 cells a side, 256
  // in all.
  for (int t = 0; t < 64; ++t) tiles.push_back(f32_tile(static_cast<float>(t * 100)));
  AreaGridMerger sequential(small_run(8));
  for (std::uint64_t t = 0; t < 64; ++t) {
    ASSERT_EQ(sequential.push(t / 8, t % 8, tiles[t]).kind, PushKind::Merged);
  }
  AreaGridMerger parallel(small_run(8));
  std::vector<std::thread> threads;
  for (std::uint64_t w = 0; w < 8; ++w) {
    threads.emplace_back([&, w] {
      // Thread w pushes t = w, w + 8, and so on, so each thread owns one column and all eight race
      // on the shared merger.
      for (std::uint64_t t = w; t < 64; t += 8) {
        EXPECT_EQ(parallel.push(t / 8, t % 8, tiles[t]).kind, PushKind::Merged);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto a = area_grid_merger_finish(sequential.take_core().value());
  auto b = area_grid_merger_finish(parallel.take_core().value());
  ASSERT_TRUE(a.ok() && b.ok());
  const auto& va = std::get<F32Values>(a.value().canvas).values;
  const auto& vb = std::get<F32Values>(b.value().canvas).values;
  ASSERT_EQ(va.size(), 256u);
  // Compared bitwise, so any NaN cells and the float order of each merge must match the sequential
  // run exactly.
  EXPECT_EQ(std::memcmp(va.data(), vb.data(), va.size() * 4), 0);
}

TEST(AreaGridMergerThreads, PushRacingFinishIsMergedOrRefused) {
  const Bytes tile = f32_tile(1.0f);
  for (int round = 0; round < 20; ++round) {
    // take_core races the pusher; every push that loses must be refused with kMergerFinished,
    // never lost or merged after the core is taken.
    AreaGridMerger merger(small_run(2));
    std::thread pusher([&] {
      for (int i = 0; i < 50; ++i) {
        const PushOutcome o = merger.push(0, 0, tile);
        if (o.kind != PushKind::Merged) {
          EXPECT_EQ(o.text, kMergerFinished);
          return;
        }
      }
    });
    auto core = merger.take_core();
    pusher.join();
    ASSERT_TRUE(core.ok());
    // A second take_core after a successful one is refused as finished.
    EXPECT_EQ(merger.take_core().error(), kMergerFinished);
  }
}

TEST(AreaGridMergerThreads, FinishReturnsAfterAFaultInDecode) {
  AreaGridMerger merger(small_run(2));
  // A fault in decode throws out of that push alone; the next push still merges and the core can
  // be taken.
  merger.inject_fault(AreaGridMerger::Fault::Decode);
  EXPECT_THROW((void)merger.push(0, 0, f32_tile(1.0f)), std::logic_error);
  EXPECT_EQ(merger.push(0, 1, f32_tile(2.0f)).kind, PushKind::Merged);
  auto core = merger.take_core();
  ASSERT_TRUE(core.ok()) << core.error();
}

TEST(AreaGridMergerThreads, AFaultWhileMergingPoisonsTheMerger) {
  AreaGridMerger merger(small_run(2));
  ASSERT_EQ(merger.push(0, 0, f32_tile(1.0f)).kind, PushKind::Merged);
  // A fault while merging, unlike one in decode, poisons the merger: later pushes and every later
  // take_core report kMergerPoisoned.
  merger.inject_fault(AreaGridMerger::Fault::Merge);
  EXPECT_THROW((void)merger.push(0, 1, f32_tile(2.0f)), std::logic_error);
  const PushOutcome later = merger.push(0, 1, f32_tile(2.0f));
  EXPECT_EQ(later.kind, PushKind::RunError);
  EXPECT_EQ(later.text, kMergerPoisoned);
  EXPECT_EQ(merger.take_core().error(), kMergerPoisoned);
  EXPECT_EQ(merger.take_core().error(), kMergerPoisoned);
}

// A push that faults inside its locked step while finish waits for it: finish wakes and
// refuses, it never hangs. (When finish comes first, the push is refused as finished instead.)
TEST(AreaGridMergerThreads, FinishWaitingOnAFaultingPushIsRefused) {
  const Bytes tile = f32_tile(1.0f);
  for (int round = 0; round < 20; ++round) {
    AreaGridMerger merger(small_run(2));
    merger.inject_fault(AreaGridMerger::Fault::Merge);
    // The pusher writes threw and the main thread reads it only after join, which orders the two.
    bool threw = false;
    std::thread pusher([&] {
      try {
        const PushOutcome o = merger.push(0, 0, tile);
        EXPECT_EQ(o.text, kMergerFinished);
      } catch (const std::logic_error&) {
        threw = true;
      }
    });
    auto core = merger.take_core();
    pusher.join();
    if (threw) {
      EXPECT_EQ(core.error(), kMergerPoisoned);
    } else {
      EXPECT_TRUE(core.ok());
    }
  }
}

// A failed allocation is no fault: the push reports it, the merger is not poisoned and keeps
// every tile merged before it.
TEST(AreaGridMergerMemory, AFailedAllocationInAPushLeavesTheRunUsable) {
  for (const auto fault : {AreaGridMerger::Fault::DecodeAllocation, AreaGridMerger::Fault::MergeAllocation}) {
    AreaGridMerger merger(small_run(2));
    ASSERT_EQ(merger.push(0, 0, f32_tile(1.0f)).kind, PushKind::Merged);
    merger.inject_fault(fault);
    // Tile (0, 1) fails after tile (0, 0) merged; the merger must report OutOfMemory with no text
    // and stay unpoisoned.
    const PushOutcome failed = merger.push(0, 1, f32_tile(100.0f));
    EXPECT_EQ(failed.kind, PushKind::OutOfMemory);
    EXPECT_TRUE(failed.text.empty());
    ASSERT_EQ(merger.push(1, 1, f32_tile(200.0f)).kind, PushKind::Merged);
    auto done = area_grid_merger_finish(merger.take_core().value());
    ASSERT_TRUE(done.ok());
    const auto& v = std::get<F32Values>(done.value().canvas).values;
    // Crop margin 1 of a 4-cell tile, step 2: tile cell (1, 1) is base + 5.
    EXPECT_EQ(v[0 * 4 + 0], 6.0f);
    // Canvas cell (0, 2) lies in the failed tile (0, 1), which was never merged, so it stays NaN.
    // Cell (2, 2) is tile (1, 1)'s cell (1, 1): 200 + 5.
    EXPECT_TRUE(std::isnan(v[0 * 4 + 2]));
    EXPECT_EQ(v[2 * 4 + 2], 205.0f);
  }
}

// A finish whose merge cannot be allocated gives the run back: finishing again meets the same
// refusal, never "finished"; pushes stay refused. A merged grid handed back is the next finish's.
TEST(AreaGridMergerMemory, FinishKeepsTheRunUntilItsGridExists) {
  AreaGridMerger merger(small_run(2));
  ASSERT_EQ(merger.push(0, 0, f32_tile(1.0f)).kind, PushKind::Merged);
  auto merged = merger.finish_merge();
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merger.push(1, 1, f32_tile(2.0f)).text, kMergerFinished);
  // keep_merged gives the grid back, so the next finish_merge returns it: canvas cell 0 is tile
  // (0, 0)'s cell (1, 1), 1 + 5 = 6.
  merger.keep_merged(std::move(merged).value());
  auto again = merger.finish_merge();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(std::get<F32Values>(again.value().result.canvas).values[0], 6.0f);
  auto third = merger.finish_merge();
  ASSERT_FALSE(third.ok());
  // Once a finish has succeeded and its grid was not handed back, the next finish is an ordinary
  // "finished" refusal, not a memory one.
  EXPECT_EQ(third.error().text, kMergerFinished);
  EXPECT_FALSE(third.error().out_of_memory);
}

Bytes categorical_tile(std::vector<std::uint32_t> codes, const std::string& dictionary) {
  return frame_archive(3,
                       R"({"schemaVersion":1,"shape":[4,4],"root":"object","dictionary":)" +
                           dictionary + "}",
                       {{1, SectionDtype::U32, 16, lanes(codes)},
                        {2, SectionDtype::U8, 2, Bytes{0xFF, 0x7F}}});
}

// What the host's finish does: the merge, the result's buffer, the clip into it and the rest of
// the result, the grid given back when an allocation fails before the result is whole.
void finish_as_the_host(AreaGridMerger& merger, std::string& answer) {
  auto finished = merger.finish_merge();
  if (!finished) {
    // A memory refusal is rethrown as bad_alloc so the harness counts it as that step's failed
    // allocation.
    if (finished.error().out_of_memory) throw std::bad_alloc();
    answer += finished.error().text;
    return;
  }
  AreaGridMerged grid = std::move(finished).value();
  // Buffer size in bytes: cell count times the width of the canvas's element type.
  const std::size_t bytes = std::visit(
      [](const auto& c) { return c.values.size() * sizeof(c.values[0]); }, grid.result.canvas);
  std::vector<std::uint8_t> values;
  std::vector<std::string> legend;
  // An allocation failing in the buffer, the clip or the legend copy gives the grid back before
  // rethrowing, so the retried finish finds it again.
  try {
    values.resize(bytes);
    area_grid_clip_and_measure(grid, {values, {}});
    if (grid.result.legend) legend = *grid.result.legend;
  } catch (const std::bad_alloc&) {
    merger.keep_merged(std::move(grid));
    throw;
  }
  // The result bytes are written in hex, then the legend labels and the min/max legend ends (-1
  // when absent), so runs can be compared as one text.
  static const char digits[] = "0123456789abcdef";
  for (const std::uint8_t b : values) {
    answer += digits[b >> 4];
    answer += digits[b & 15];
  }
  for (const std::string& label : legend) (answer += ' ') += label;
  for (const auto& end : {grid.result.min_legend, grid.result.max_legend}) {
    char text[32];
    const auto made = std::to_chars(text, text + sizeof text, end.value_or(-1.0));
    (answer += ' ').append(text, made.ptr);
  }
}

// Every push and the finish, with each of their allocations failing in turn: the push reports a
// failed allocation and the run goes on as it was; the finish gives its grid back. Retried, the
// run ends with the grid of a run that never failed.
TEST(AreaGridMergerMemory, EachFailedAllocationLeavesTheRunForItsRetry) {
  const auto push = [](std::uint64_t row, std::uint64_t col, Bytes archive) {
    // The archive is captured by value, so each step owns its bytes however often it is retried.
    return [row, col, archive](AreaGridMerger& merger, std::string& answer) {
      const PushOutcome outcome = merger.push(row, col, archive);
      if (outcome.kind == PushKind::OutOfMemory) throw std::bad_alloc();
      EXPECT_EQ(outcome.kind, PushKind::Merged) << outcome.text;
      answer += outcome.text;
    };
  };
  const Bytes f64 = frame_archive(2, R"({"schemaVersion":1,"shape":[4,4],"root":"object"})",
                                  {{1, SectionDtype::F64, 16, lanes(std::vector<double>(16, 0.125))},
                                   {2, SectionDtype::U8, 2, Bytes{0xFF, 0xFF}}});
  test_alloc::StatefulSteps<AreaGridMerger> numeric;
  numeric.make = [] { return std::make_unique<AreaGridMerger>(small_run(3)); };
  // A 3x3 run with pushes at (0, 0), (0, 1), (1, 1) and (2, 2) that mix F32 and F64 tiles before
  // the finish.
  numeric.steps = {push(0, 0, f32_tile(1.0f)), push(0, 1, f32_tile(50.0f)), push(1, 1, f64),
                   push(2, 2, f32_tile(-7.0f)), finish_as_the_host};
  // Returns nothing because finish_as_the_host already writes the whole result into answer.
  numeric.reading = [](const AreaGridMerger&) { return std::string(); };  // read by the finish
  EXPECT_GT(test_alloc::expect_steps_all_or_nothing(numeric), 0u);

  // The copy keeps make and reading and replaces only the steps; the three dictionaries differ in
  // their labels and their order.
  test_alloc::StatefulSteps<AreaGridMerger> categorical = numeric;
  const std::vector<std::uint32_t> codes = {0, 1, 2, 0, 1, 1, 2, 2, 0, 0, 1, 2, 2, 1, 1, 0};
  categorical.steps = {push(0, 0, categorical_tile(codes, R"(["roof","wall","tree"])")),
                       push(1, 2, categorical_tile(codes, R"(["grass","roof","water"])")),
                       push(2, 0, categorical_tile(codes, R"(["water","sand","wall"])")),
                       finish_as_the_host};
  EXPECT_GT(test_alloc::expect_steps_all_or_nothing(categorical), 0u);
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator aborts instead of failing
// A canvas of 2^58 cells is a legal layout no allocator can give: the push that would open it and
// the finish that would make it are refused as allocations, and the run stays as it was.
TEST(AreaGridMergerMemory, ACanvasThatCannotBeAllocated) {
  // 2^28 tiles a side at 2 cells each is 2^29 cells a side, 2^58 in all.
  AreaGridMerger merger(small_run(std::uint64_t{1} << 28));
  EXPECT_EQ(merger.push(0, 0, f32_tile(1.0f)).kind, PushKind::OutOfMemory);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto finished = merger.finish_merge();
    ASSERT_FALSE(finished.ok());
    EXPECT_TRUE(finished.error().out_of_memory);
    // Both finishes give the same memory refusal, because a failed finish keeps the run.
    EXPECT_EQ(finished.error().text, "grid allocation failed");
  }
  EXPECT_EQ(merger.push(0, 1, f32_tile(2.0f)).text, kMergerFinished);
  auto core = merger.take_core();
  ASSERT_TRUE(core.ok()) << core.error();
  // The only push failed, so the core still has no tiles, while the polygon's ring is kept.
  EXPECT_TRUE(std::holds_alternative<NoTilesState>(core.value().state));
  EXPECT_FALSE(core.value().ring.empty());
}
#endif

}  // namespace
}  // namespace om
