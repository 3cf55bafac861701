#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <vector>
#include <cstdint>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/worker_pool.h"
#include "support/bounded_wait.h"
#include "core/task_scope.h"

namespace om {
namespace {

using namespace std::chrono_literals;

// A failed allocation on a worker comes back to the caller as itself, not wrapped: the boundary
// tells it from an internal fault by its type. The caller holds its first item until a worker has
// thrown (for at most 30 s), so a worker takes an item however busy the machine is.
TEST(ParallelFor, AFailedAllocationOnAWorkerReachesTheCallerAsBadAlloc) {
  if (worker_count() < 2) GTEST_SKIP() << "needs a worker thread";
  const auto caller = std::this_thread::get_id();
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::atomic<bool> thrown{false};
  EXPECT_THROW(parallel_for(ExecutionPolicy::Parallel, 256,
                            [&](std::size_t) {
                              if (std::this_thread::get_id() != caller) {
                                thrown = true;
                                throw std::bad_alloc();
                              }
                              while (!thrown && std::chrono::steady_clock::now() < until) {
                                std::this_thread::sleep_for(100us);
                              }
                            }),
               std::bad_alloc);
  EXPECT_TRUE(thrown) << "no worker took an item within 30 s";
}

// A scope's body that waits on its tasks' messages ends however the pool's workers behave: with
// the pool capped to the calling thread before the scope starts (tasks run as they are spawned),
// and with workers that take nothing once the scope has spawned, the cap then lowered to one
// (the body runs its pending tasks itself while no message is there, then at its end).
TEST(TaskScope, ABodyThatWaitsOnItsTasksEndsWhetherOrNotAWorkerComes) {
  enum class Case { CappedBefore, WorkersHeldAfterSpawning };
  for (const Case c : {Case::CappedBefore, Case::WorkersHeldAfterSpawning}) {
    SCOPED_TRACE(c == Case::CappedBefore ? "capped before" : "workers held after spawning");
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> answer = done->get_future();
    std::thread([done, c] {
      try {
        std::optional<ThreadLimit> limit;
        if (c == Case::CappedBefore) limit.emplace(1);
        int sum = 0;
        Channel<int> channel;
        run_scoped([&](TaskScope& scope) {
          for (int i = 1; i <= 4; ++i) scope.spawn([&channel, i] { channel.send(i); });
          if (c == Case::WorkersHeldAfterSpawning) {
            pool::workers_held_for_tests = true;
            limit.emplace(1);
          }
          for (int i = 0; i < 2; ++i) sum += channel.receive();
          scope.spawn([&channel] { channel.send(100); });  // left for the scope's end
        });
        sum += channel.receive();
        sum += channel.receive();
        sum += channel.receive();
        done->set_value(sum);
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    }).detach();  // a scope that never ends must fail the test, not hang it
    const bool ended = answer.wait_for(30s) == std::future_status::ready;
    pool::workers_held_for_tests = false;
    ASSERT_TRUE(ended) << "the scope waited for a worker";
    EXPECT_EQ(answer.get(), 110);
  }
}

// Loops inside loops, from several host threads at once, give every item once, at 1 and N
// threads; a fault in an inner loop reaches the outer caller as itself.
TEST(ParallelFor, NestedLoopsFromSeveralHostThreadsRunEveryItemOnce) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    ThreadLimit limit(threads);
    std::vector<std::future<std::uint64_t>> sums;
    for (int host = 0; host < 4; ++host) {
      sums.push_back(std::async(std::launch::async, [] {
        std::vector<std::uint64_t> slots(64);
        parallel_for(ExecutionPolicy::Parallel, slots.size(), [&](std::size_t i) {
          std::vector<std::uint64_t> inner(37);
          parallel_for(ExecutionPolicy::Parallel, inner.size(), [&](std::size_t j) { inner[j] = i * 100 + j; });
          for (std::uint64_t v : inner) slots[i] += v;
        });
        std::uint64_t sum = 0;
        for (std::uint64_t v : slots) sum += v;
        return sum;
      }));
    }
    // sum over i < 64, j < 37 of (100 i + j)
    const std::uint64_t expected = 37 * 100 * (63 * 64 / 2) + 64 * (36 * 37 / 2);
    for (auto& s : sums) EXPECT_EQ(test_waits::finish_within(s, "nested loops"), expected) << threads;
    EXPECT_THROW(parallel_for(ExecutionPolicy::Parallel, 16,
                              [](std::size_t i) {
                                parallel_for(ExecutionPolicy::Parallel, 16, [i](std::size_t j) {
                                  if (i == 7 && j == 3) throw std::out_of_range("inner");
                                });
                              }),
                 std::out_of_range);
  }
}

// A child forked while the pool runs has a pool of its own, without the parent's workers.
TEST(ParallelFor, AForkedChildRunsLoopsOnAPoolOfItsOwn) {
  ThreadLimit limit(4);
  ASSERT_GE(worker_count(), 1u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<int> slots(1000);
    parallel_for(ExecutionPolicy::Parallel, slots.size(), [&](std::size_t i) { slots[i] = 1; });
    int sum = 0;
    for (int v : slots) sum += v;
    std::_Exit(sum == 1000 && worker_count() >= 1 ? 0 : 1);
  }
  int status = 0;
  for (int waited = 0; waited < 3000 && waitpid(child, &status, WNOHANG) == 0; ++waited) {
    std::this_thread::sleep_for(10ms);
  }
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not end within 30 s";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace om
