/*
 * Tests run_on_every_worker under a thread limit of 4. One test checks that the function runs once
 * on each of three distinct workers and never on the caller. The other checks that two concurrent
 * calls still return within their timeouts while another thread's run_both holds a worker. Shared
 * state lives behind shared_ptr, so a task that reaches a worker after the call returned still
 * touches valid memory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/parallel.h"

namespace om {
namespace {

using namespace std::chrono_literals;

TEST(RunOnEveryWorker, EveryWorkerOnce) {
  ThreadLimit limit(4);
  struct Seen {
    std::mutex mutex;
    std::multiset<std::thread::id> threads;
  };
  auto seen = std::make_shared<Seen>();
  const std::size_t ran = run_on_every_worker(
      [seen] {
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->threads.insert(std::this_thread::get_id());
      },
      2000ms);
  EXPECT_EQ(ran, 3u);
  std::lock_guard<std::mutex> lock(seen->mutex);
  EXPECT_EQ(seen->threads.size(), 3u);
  // A count of one for each id means no worker ran the function twice.
  for (const auto& id : seen->threads) EXPECT_EQ(seen->threads.count(id), 1u);
  EXPECT_EQ(seen->threads.count(std::this_thread::get_id()), 0u);
}

TEST(RunOnEveryWorker, ReturnsWhileAWorkerIsBusyElsewhere) {
  ThreadLimit limit(4);
  std::atomic<bool> busy{false}, release{false};
  std::thread other([&] {
    run_both(
        [&] {
          busy = true;
          while (!release) std::this_thread::sleep_for(1ms);
        },
        [] {});
  });
  while (!busy) std::this_thread::sleep_for(1ms);
  const auto start = std::chrono::steady_clock::now();
  // A worker may reach its task after the call returned: the function owns what it touches.
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::thread second([calls] { run_on_every_worker([calls] { ++*calls; }, 100ms); });
  run_on_every_worker([calls] { ++*calls; }, 100ms);
  second.join();
  // The two calls have 100 ms timeouts and run concurrently, so this bound leaves wide slack while
  // still catching a call that waits for the held worker.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  release = true;
  other.join();
  collect_allocator(50ms);
}

}  // namespace
}  // namespace om
