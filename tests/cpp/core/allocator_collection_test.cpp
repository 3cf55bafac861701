#include "core/allocator_collection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "support/bounded_wait.h"

namespace om {
namespace {

using namespace std::chrono_literals;

// A collection on a thread of its own, held open until released, so that others come while it
// runs; it counts its runs.
struct HeldCollection {
  explicit HeldCollection(CollectionGate& g) : gate(g) {}
  CollectionGate& gate;
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  std::future<bool> ran;

  void start() {
    ran = std::async(std::launch::async, [this] {
      return gate.run([this] {
        ++runs;
        while (!release) std::this_thread::sleep_for(1ms);
      });
    });
    const auto end = std::chrono::steady_clock::now() + test_waits::kStuckAfter;
    while (runs == 0) {
      if (std::chrono::steady_clock::now() > end) test_waits::end_stuck("the held collection's start");
      std::this_thread::sleep_for(1ms);
    }
  }
  bool finish() {
    release = true;
    return test_waits::finish_within(ran, "the held collection");
  }
};

TEST(Collection, CallsFindingOneRunningMarkItAndTheRunningOneRunsOnceMore) {
  CollectionGate gate;
  HeldCollection held(gate);
  held.start();
  std::atomic<int> ran_inside{0};
  std::vector<std::future<bool>> others;
  for (int k = 0; k < 4; ++k) {
    others.push_back(std::async(std::launch::async, [&] { return gate.run([&] { ++ran_inside; }); }));
  }
  // They return while the first is still held: had they waited on it, they would not.
  const auto by = std::chrono::steady_clock::now() + test_waits::kStuckAfter;
  for (auto& other : others) {
    EXPECT_TRUE(other.wait_until(by) == std::future_status::ready) << "a call waited on the collection";
  }
  EXPECT_EQ(held.runs, 1);
  EXPECT_TRUE(held.finish());
  for (auto& other : others) EXPECT_FALSE(test_waits::finish_within(other, "a marked call"));
  EXPECT_EQ(ran_inside, 0);
  // One more run serves all four marks; none is left over for the next call.
  EXPECT_EQ(held.runs, 2);
  int next = 0;
  EXPECT_TRUE(gate.run([&] { ++next; }));
  EXPECT_EQ(next, 1);
}

// However many large calls end while it runs, a caller runs at most two collections: the marks
// left during the second are dropped and the gate is free again.
TEST(Collection, MarksLeftDuringTheRunOnceMoreAreDropped) {
  CollectionGate gate;
  int runs = 0;
  const auto mark = [&] {
    auto marking = std::async(std::launch::async, [&] { return gate.run([] {}); });
    EXPECT_FALSE(test_waits::finish_within(marking, "a marked call"));
  };
  EXPECT_TRUE(gate.run([&] {
    ++runs;
    if (runs <= 3) mark();
  }));
  EXPECT_EQ(runs, 2);
  int next = 0;
  EXPECT_TRUE(gate.run([&] { ++next; }));
  EXPECT_EQ(next, 1);
}

TEST(Collection, NeverTwoAtOnceAndAFailureFreesTheGate) {
  CollectionGate gate;
  std::atomic<int> inside{0}, most{0}, ran{0}, ran_here{0};
  std::vector<std::future<void>> threads;
  for (int k = 0; k < 8; ++k) {
    threads.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 200; ++i) {
        const bool here = gate.run([&] {
          const int now = ++inside;
          int seen = most;
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          ++ran;
          std::this_thread::yield();
          --inside;
        });
        if (here) ++ran_here;
      }
    }));
  }
  for (auto& t : threads) test_waits::finish_within(t, "a thread of collections");
  EXPECT_EQ(most, 1);
  EXPECT_GE(ran, ran_here);
  EXPECT_GE(ran_here, 1);
  // A collection that throws leaves the gate free, its marks dropped.
  HeldCollection held(gate);
  held.start();
  auto marking = std::async(std::launch::async, [&] { return gate.run([] {}); });
  const bool returned = test_waits::ready_within(marking, test_waits::kStuckAfter);
  held.release = true;
  EXPECT_TRUE(returned) << "a call waited on the collection";
  EXPECT_FALSE(test_waits::finish_within(marking, "a marked call"));
  EXPECT_TRUE(test_waits::finish_within(held.ran, "the held collection"));
  EXPECT_THROW(gate.run([] { throw std::runtime_error("collection failed"); }), std::runtime_error);
  int after = 0;
  EXPECT_TRUE(gate.run([&] { ++after; }));
  EXPECT_EQ(after, 1);
}

// A call whose work held enough hands the freed pages back; one that held little does nothing.
TEST(Collection, TheAllocatorsHandsBackFreedPagesOnlyForACallThatHeldEnough) {
  EXPECT_FALSE(collect_allocator(kCollectionWorthBytes - 1));
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator holds freed blocks back itself
  const auto resident_bytes = [] {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  };
  // 64 MiB in small blocks, freed below a block still held: the heap keeps those pages until
  // a trim, since it cannot shrink past the block.
  std::vector<void*> blocks(16384);
  for (void*& b : blocks) {
    b = std::malloc(4096);
    ASSERT_NE(b, nullptr);
    // Written through volatile: stores to a block about to be freed are otherwise dropped.
    auto* bytes = static_cast<volatile unsigned char*>(b);
    for (std::size_t at = 0; at < 4096; at += 512) bytes[at] = 1;
  }
  // The last block, made after all the others, stays.
  void* pin = blocks.back();
  blocks.pop_back();
  for (void* b : blocks) std::free(b);
  const std::size_t before = resident_bytes();
  EXPECT_TRUE(collect_allocator(kCollectionWorthBytes));
  const std::size_t after = resident_bytes();
  std::free(pin);
  EXPECT_LT(after + (32u << 20), before) << "resident " << before << " then " << after;
#else
  EXPECT_TRUE(collect_allocator(kCollectionWorthBytes));
#endif
}

// The allocator collection asks nothing of the pool: it runs on the calling thread and ends
// while every worker is still held by someone else's loop.
TEST(Collection, TheAllocatorsRunsOnTheCallerWhileEveryWorkerIsBusy) {
  const std::size_t n = std::min<std::size_t>(4, worker_count());
  ThreadLimit limit(n);
  std::atomic<bool> release{false};
  std::atomic<std::size_t> busy{0};
  auto other = std::async(std::launch::async, [&] {
    parallel_for(ExecutionPolicy::Parallel, n, [&](std::size_t) {
      ++busy;
      while (!release) std::this_thread::sleep_for(1ms);
    });
  });
  const auto deadline = std::chrono::steady_clock::now() + test_waits::kStuckAfter;
  while (busy < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  auto collected = std::async(std::launch::async, [] { return collect_allocator(kCollectionWorthBytes); });
  // Had it waited for a worker, it would not end before they are released.
  const bool ended_beside_busy_workers = test_waits::ready_within(collected, test_waits::kStuckAfter);
  release = true;
  EXPECT_TRUE(ended_beside_busy_workers) << "the collection waited for the pool";
  EXPECT_EQ(busy, n) << "the pool never had every worker busy";
  EXPECT_TRUE(test_waits::finish_within(collected, "the allocator collection"));
  test_waits::finish_within(other, "the loop that held the workers");
}

}  // namespace
}  // namespace om
