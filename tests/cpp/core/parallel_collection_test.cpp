#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/parallel.h"

namespace om {
namespace {

using namespace std::chrono_literals;

// Holds a collection open until released, so that others are tried while it runs.
struct HeldCollection {
  explicit HeldCollection(CollectionGate& g) : gate(g) {}
  CollectionGate& gate;
  std::atomic<bool> started{false}, release{false};
  std::thread thread;
  bool ran = false;

  void start() {
    thread = std::thread([this] {
      ran = gate.run([this] {
        started = true;
        while (!release) std::this_thread::sleep_for(1ms);
      });
    });
    while (!started) std::this_thread::sleep_for(1ms);
  }
  void finish() {
    release = true;
    thread.join();
  }
};

TEST(Collection, OneRunningTurnsOthersAwayWithoutWaiting) {
  CollectionGate gate(0);
  HeldCollection held(gate);
  held.start();
  // These return while the first is still held: had they waited on it, they would never return.
  std::atomic<int> ran_inside{0}, turned_away{0};
  std::vector<std::thread> others;
  for (int k = 0; k < 4; ++k) {
    others.emplace_back([&] {
      if (!gate.run([&] { ++ran_inside; })) ++turned_away;
    });
  }
  for (auto& t : others) t.join();
  EXPECT_EQ(ran_inside, 0);
  EXPECT_EQ(turned_away, 4);
  EXPECT_FALSE(held.release);
  held.finish();
  EXPECT_TRUE(held.ran);
  // Once it ended, the next one runs.
  bool next = false;
  EXPECT_TRUE(gate.run([&] { next = true; }));
  EXPECT_TRUE(next);
}

TEST(Collection, NeverTwoAtOnceAndAFailureFreesTheGate) {
  CollectionGate gate(0);
  std::atomic<int> inside{0}, most{0}, ran{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        gate.run([&] {
          const int now = ++inside;
          int seen = most;
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          ++ran;
          std::this_thread::yield();
          --inside;
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 1);
  EXPECT_GE(ran, 1);
  EXPECT_THROW(gate.run([] { throw std::runtime_error("collection failed"); }), std::runtime_error);
  EXPECT_TRUE(gate.run([] {}));
}

TEST(Collection, SpacedByItsOwnLength) {
  // A run of at least 5 ms keeps the next one away for at least 50 s.
  CollectionGate spaced(10000);
  EXPECT_TRUE(spaced.run([] { std::this_thread::sleep_for(5ms); }));
  int ran = 0;
  EXPECT_FALSE(spaced.run([&] { ++ran; }));
  EXPECT_EQ(ran, 0);
  // Without spacing the next one runs at once; gates do not share their state.
  CollectionGate unspaced(0);
  EXPECT_TRUE(unspaced.run([] { std::this_thread::sleep_for(5ms); }));
  EXPECT_TRUE(unspaced.run([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

// The allocator collection asks nothing of the pool: it runs on the calling thread and ends
// while every worker is still held by someone else's loop.
TEST(Collection, TheAllocatorsRunsOnTheCallerWhileEveryWorkerIsBusy) {
  ThreadLimit limit(4);
  std::atomic<bool> release{false};
  std::atomic<std::size_t> busy{0};
  std::thread other([&] {
    parallel_for(ExecutionPolicy::Parallel, 4, [&](std::size_t) {
      ++busy;
      while (!release) std::this_thread::sleep_for(1ms);
    });
  });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (busy < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Whether it trims or is turned away by the spacing, it returns without the workers.
  collect_allocator();
  collect_allocator();
  EXPECT_FALSE(release);
  release = true;
  other.join();
}

}  // namespace
}  // namespace om
