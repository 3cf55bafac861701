/*
 * Tests the capture store. CaptureStoreState maps job ids to content keys and keeps one entry per
 * distinct content; the entry is counted by the jobs pointing at it and dropped with its last job.
 * held_bytes sums the content bytes plus any cached layouts. StoreCaptures is a source built from
 * a list of optional job ids over a shared state: it keeps its captures' bytes even after the
 * state is cleared, caches synthesis layouts under a key and a name, and releases its jobs. A
 * threaded test checks that job counts stay exact under concurrent remember and forget.
 */
#include "capture_store/capture_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_store/capture_source.h"

namespace om::capture {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(CaptureStore, OneEntryPerContent) {
  CaptureStoreState s;
  const ContentKey x = s.remember("j1", bytes_of("xxxx"));
  EXPECT_EQ(s.remember("j1", bytes_of("xxxx")), x);  // again: nothing changes
  EXPECT_EQ(s.entry_job_count(x), 1u);
  EXPECT_EQ(s.remember("j2", bytes_of("xxxx")), x);
  EXPECT_EQ(s.entry_job_count(x), 2u);
  EXPECT_EQ(s.job_count(), 2u);
  EXPECT_EQ(s.held_bytes(), 4u);  // held once

  // Re-pointing j1 to new content lowers the old entry's count to 1 and adds six bytes, so 4 + 6 =
  // 10.
  const ContentKey y = s.remember("j1", bytes_of("yyyyyy"));  // re-pointed
  EXPECT_EQ(s.entry_job_count(x), 1u);
  EXPECT_EQ(s.held_bytes(), 10u);
  s.forget("j2");
  EXPECT_EQ(s.entry_job_count(x), 0u);  // dropped with its last job
  EXPECT_EQ(s.held_bytes(), 6u);
  // Forgetting a job the store never saw changes nothing.
  s.forget("unknown");
  EXPECT_EQ(s.job_count(), 1u);

  // Empty content gets a key but adds no bytes.
  EXPECT_EQ(content_key_text(s.remember("e", bytes_of(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(s.held_bytes(), 6u);
  s.clear();
  EXPECT_EQ(s.job_count(), 0u);
  EXPECT_EQ(s.held_bytes(), 0u);
  EXPECT_EQ(s.entry_job_count(y), 0u);
  // After clear the same content gets the same key again, since the key follows from the content
  // alone.
  EXPECT_EQ(s.remember("j1", bytes_of("yyyyyy")), y);  // used again as new
}

// A layout with every counted part: 8 a point and normal value; 160 + key + 8 a cell + 4 an
// outline value a frame; the texts; 4 a value of each column present.
TEST(CaptureStore, HeldBytesCountCachedLayouts) {
  auto state = std::make_shared<CaptureStoreState>();
  const ContentKey k = state->remember("j", bytes_of("0123456789"));
  synthesis::SynthesisBuffers layout;
  layout.points.assign(6, 0.0);
  layout.normals.assign(6, 0.0);
  synthesis::SurfaceFrame f;
  f.key = "abc/0";
  f.cells.assign(4, 0);
  f.outline.assign(12, 0.0f);
  layout.frames.push_back(f);
  layout.entity_hashes = {std::string(64, 'a')};
  layout.sensor_layout_hash = std::string(64, 'b');
  layout.warnings = {"w1"};
  layout.cell_area = std::vector<float>(2);
  layout.cell_tris_offsets = std::vector<std::uint32_t>(3);
  // The total is 10 content bytes, 12 point and normal values at 8, one frame (160 plus its 5-byte
  // key, plus 4 cells at 8 and 12 outline values at 4), two 64-character hashes, the 2-byte
  // warning, and 2 area and 3 offset values at 4.
  const std::uint64_t expected = 10 + 8 * 12 + (160 + 5 + 32 + 48) + 64 + 64 + 2 + 4 * 2 + 4 * 3;
  // layout_held_bytes counts only the layout, not the content it was built from.
  EXPECT_EQ(layout_held_bytes(layout), expected - 10);

  StoreCaptures source({std::string("j")}, state);
  source.cache_synthesis(k, "p1", std::make_shared<const synthesis::SynthesisBuffers>(layout));
  EXPECT_EQ(state->held_bytes(), expected);
  // Caching again under the same key and name replaces the layout, so the total does not grow.
  source.cache_synthesis(k, "p1", std::make_shared<const synthesis::SynthesisBuffers>(layout));  // replaced
  EXPECT_EQ(state->held_bytes(), expected);
  EXPECT_TRUE(source.cached_synthesis(k, "p1"));
  EXPECT_FALSE(source.cached_synthesis(k, "p2"));
  ContentKey unknown{};
  // Caching under a key the store did not hand out leaves the held bytes as they were, and nothing
  // is found under it afterwards.
  source.cache_synthesis(unknown, "p1", std::make_shared<const synthesis::SynthesisBuffers>(layout));
  EXPECT_EQ(state->held_bytes(), expected);
  EXPECT_FALSE(source.cached_synthesis(unknown, "p1"));
}

TEST(StoreCaptures, KeepsItsBytesWhateverTheStoreDoes) {
  auto state = std::make_shared<CaptureStoreState>();
  const ContentKey a = state->remember("a", bytes_of("AAA"));
  state->remember("b", bytes_of("BBB"));
  // Slot 0 is a job, slot 1 has none, slot 2 is a job the store lacks and slot 3 is b; index 4 is
  // past the end.
  StoreCaptures source({std::string("a"), std::nullopt, std::string("missing"), std::string("b")}, state);
  // The source took its bytes when it was built, so clearing the state leaves them readable.
  state->clear();
  EXPECT_TRUE(source.has_capture(0));
  EXPECT_FALSE(source.has_capture(1));
  EXPECT_FALSE(source.has_capture(2));
  EXPECT_FALSE(source.has_capture(4));
  EXPECT_EQ(source.capture_bytes(0), "AAA");
  EXPECT_EQ(source.capture_bytes(3), "BBB");
  // A slot without a capture reads as empty bytes.
  EXPECT_EQ(source.capture_bytes(1), "");
  EXPECT_EQ(source.capture_key(0), a);
  EXPECT_FALSE(source.capture_key(2));
  const auto list = source.capture_list();
  ASSERT_TRUE(list && list->size() == 4);
  EXPECT_EQ((*list)[3], "BBB");
  EXPECT_FALSE((*list)[1]);
}

TEST(StoreCaptures, ReleaseLeavesARememberedAgainJob) {
  auto state = std::make_shared<CaptureStoreState>();
  state->remember("a", bytes_of("old"));
  state->remember("b", bytes_of("kept"));
  StoreCaptures source({std::string("a"), std::string("b")}, state);
  const ContentKey fresh = state->remember("a", bytes_of("new"));
  // Releasing slot 0 leaves a alone, because a was re-pointed after the source was made, while
  // releasing slot 1 forgets b; index 7 is out of range and ignored.
  source.release(0);
  source.release(1);
  source.release(7);
  EXPECT_EQ(state->job_count(), 1u);
  EXPECT_EQ(state->entry_job_count(fresh), 1u);
  EXPECT_EQ(state->take("a")->content->view(), "new");
  EXPECT_FALSE(state->take("b"));

  StoreCaptures without_store({std::string("a")}, nullptr);  // an empty state of its own
  EXPECT_FALSE(without_store.has_capture(0));
  without_store.release(0);
}

// Each thread works its own jobs over contents the threads share, so the counts are known at the
// end whatever the interleaving.
TEST(CaptureStore, ThreadsKeepEveryJobCount) {
  CaptureStoreState s;
  const std::vector<std::string> contents = {"c0", "c1", "c2", "c3"};
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Thread t touches only its own jobs, t/0 to t/6, so its forgets never race another thread's
    // remembers of the same job.
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string job = std::to_string(t) + "/" + std::to_string(r % 7);
        s.remember(job, bytes_of(contents[static_cast<std::size_t>(r + t) % 4]));
        if (r % 3 == 0) s.forget(std::to_string(t) + "/" + std::to_string((r + 3) % 7));
      }
    });
  }
  for (auto& th : threads) th.join();
  // Replay one thread's last moves on its own to know where each of its jobs ended.
  std::vector<std::uint64_t> expected(4, 0);
  std::size_t jobs = 0;
  // Replays each thread's sequence: slot r%7 takes content (r+t)%4, and every third round then
  // clears slot (r+3)%7, after that round's remember.
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> last(7, -1);
    for (int r = 0; r < kRounds; ++r) {
      last[static_cast<std::size_t>(r % 7)] = (r + t) % 4;
      if (r % 3 == 0) last[static_cast<std::size_t>((r + 3) % 7)] = -1;
    }
    for (const int c : last) {
      if (c < 0) continue;
      ++expected[static_cast<std::size_t>(c)];
      ++jobs;
    }
  }
  EXPECT_EQ(s.job_count(), jobs);
  std::uint64_t held = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    // A fresh state gives each content's key without touching s.
    const ContentKey k = CaptureStoreState().remember("probe", bytes_of(contents[c]));
    EXPECT_EQ(s.entry_job_count(k), expected[c]) << c;
    // Each surviving content holds its two bytes once, however many jobs share it.
    if (expected[c]) held += 2;
  }
  EXPECT_EQ(s.held_bytes(), held);
}

}  // namespace
}  // namespace om::capture
