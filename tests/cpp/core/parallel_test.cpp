#include "core/parallel.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <vector>
#include <cstdint>
#include <csignal>
#include <cstdio>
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
#include "support/failing_allocations.h"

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
    // The thread reports only once its limit, channel and scope are gone: the test (and the
    // process, whose exit frees the record of the limits alive) may end as soon as it reports.
    std::thread([done, c] {
      const auto scoped_sum = [c] {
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
        return sum;
      };
      try {
        done->set_value(scoped_sum());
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

// A forked child's exit code once it ended, within 30 s; -1 for a child that did not exit (one
// still running then is killed).
int child_exit_code(pid_t child) {
  int status = 0;
  for (int waited = 0; waited < 3000 && waitpid(child, &status, WNOHANG) == 0; ++waited) {
    std::this_thread::sleep_for(10ms);
  }
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a forked child ended well within 30 s; a child that did not is killed.
bool child_ended_well(pid_t child) { return child_exit_code(child) == 0; }

// A child's loop: 0 when it ran every item once.
int child_loop_status() {
  std::vector<int> slots(1000);
  parallel_for(ExecutionPolicy::Parallel, slots.size(), [&](std::size_t i) { slots[i] += 1; });
  int sum = 0;
  for (int v : slots) sum += v;
  return sum == 1000 && worker_count() >= 1 ? 0 : 1;
}

// A child forked while the pool runs has a pool of its own, without the parent's workers.
TEST(ParallelFor, AForkedChildRunsLoopsOnAPoolOfItsOwn) {
  ThreadLimit limit(4);
  ASSERT_GE(worker_count(), 1u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::_Exit(child_loop_status());
  EXPECT_TRUE(child_ended_well(child)) << "the child failed or did not end within 30 s";
}

// Children forked while other threads change thread limits (a handle's and the tests' own) and
// run loops find no lock held: each sets limits of its own and runs a loop.
TEST(ParallelFor, AChildForkedDuringALimitChangeEnds) {
#if defined(__SANITIZE_ADDRESS__)
  // This sanitizer's allocator takes no lock at a fork, so a child forked while another thread
  // allocates may wait for ever on the allocator's lock, whatever the pool does.
  GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
#endif
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  busy.emplace_back([&] {
    while (!stop) ThreadLimit brief(3);
  });
  busy.emplace_back([&] {
    for (std::size_t n = 0; !stop; ++n) limit_threads_for_tests(n % 3);
  });
  busy.emplace_back([&] {
    while (!stop) parallel_for(ExecutionPolicy::Parallel, 64, [](std::size_t) {});
  });
  int failed = 0;
  for (int i = 0; i < 40; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      ThreadLimit mine(2);
      limit_threads_for_tests(2);
      std::_Exit(child_loop_status());
    }
    if (child < 0 || !child_ended_well(child)) ++failed;
  }
  stop = true;
  for (std::thread& t : busy) t.join();
  limit_threads_for_tests(0);
  EXPECT_EQ(failed, 0) << "of 40 children";
}

// The pool is ready before any thread can use it: a process whose first loop runs on one thread
// while another forks gives children that run loops and end. Each round is a child whose pool has
// not yet been used (when this test runs alone, as ctest runs it), so that its first use races
// the fork.
TEST(ParallelFor, AChildForkedDuringThePoolsFirstUseEnds) {
#if defined(__SANITIZE_ADDRESS__)
  // This sanitizer's allocator takes no lock at a fork, so a child forked while another thread
  // allocates may wait for ever on the allocator's lock, whatever the pool does.
  GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
#endif
  int failed = 0;
  for (int round = 0; round < 100; ++round) {
    const pid_t racer = fork();
    if (racer == 0) {
      // The fork comes 0 to 30 µs after the first loop is called, across the rounds.
      std::atomic<bool> calling{false};
      std::thread first([&] {
        calling = true;
        child_loop_status();
      });
      while (!calling) {
      }
      const auto fork_at = std::chrono::steady_clock::now() + std::chrono::nanoseconds(round * 300);
      while (std::chrono::steady_clock::now() < fork_at) {
      }
      const pid_t child = fork();
      if (child == 0) std::_Exit(child_loop_status());
      const bool ok = child > 0 && child_ended_well(child);
      first.join();
      std::_Exit(ok ? 0 : 1);
    }
    if (racer < 0 || !child_ended_well(racer)) ++failed;
  }
  EXPECT_EQ(failed, 0) << "of 100 children";
}

// A child with no memory for a pool of its own keeps the parent's, and none of the parent's
// loops (their owners are not in the child) reaches the workers it starts. A host thread's loop
// stays offered, with room, while its first item waits and the workers are held; the main thread
// forks with the child's pool allocation failing; the child runs a loop of its own, which starts
// workers (they take the oldest work first), then watches a moment for any of the parent's items.
TEST(ParallelFor, AChildWithNoMemoryForAPoolRunsNoneOfTheParentsItems) {
  ThreadLimit limit(4);
  if (worker_count() < 2) GTEST_SKIP() << "needs a worker thread";
  const pid_t parent = getpid();
  const auto until = std::chrono::steady_clock::now() + test_waits::kStuckAfter;
  std::atomic<bool> host_in_item{false}, release{false};
  std::atomic<std::size_t> ran_in_parent{0}, ran_in_child{0};
  struct Unhold {
    ~Unhold() { pool::workers_held_for_tests = false; }
  } unhold;
  pool::workers_held_for_tests = true;
  auto host = std::async(std::launch::async, [&] {
    parallel_for(ExecutionPolicy::Parallel, 1000, [&](std::size_t) {
      if (getpid() != parent) {
        ++ran_in_child;
        return;
      }
      host_in_item = true;
      while (!release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100us);
      ++ran_in_parent;
    });
  });
  while (!host_in_item && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100us);
  ASSERT_TRUE(host_in_item) << "the host's loop did not start within 30 s";

  pid_t child = -1;
  bool failed_in_parent = false;
  {
    test_alloc::FailNth no_pool(1);
    child = fork();
    if (child == 0) {
      if (!no_pool.fired()) std::_Exit(3);
      pool::workers_held_for_tests = false;
      if (worker_count() < 2) std::_Exit(4);
      if (child_loop_status() != 0) std::_Exit(5);
      const auto watched = std::chrono::steady_clock::now() + 200ms;
      while (ran_in_child == 0 && std::chrono::steady_clock::now() < watched) std::this_thread::sleep_for(1ms);
      if (ran_in_child != 0) {
        std::fprintf(stderr, "%zu of the parent's items ran in the child\n", ran_in_child.load());
        std::_Exit(6);
      }
      std::_Exit(0);
    }
    failed_in_parent = no_pool.fired();
  }
  pool::workers_held_for_tests = false;
  release = true;
  test_waits::finish_within(host, "the host's loop");
  ASSERT_GT(child, 0);
  const int code = child_exit_code(child);
  EXPECT_EQ(code, 0) << (code == 3   ? "the child's pool allocation did not fail"
                         : code == 4 ? "the child started no worker"
                         : code == 5 ? "the child's own loop went wrong"
                         : code == 6 ? "the parent's items ran in the child"
                                     : "the child failed or did not end within 30 s");
  // The parent's pool is untouched: its fork allocated nothing and its loop ran every item once.
  EXPECT_FALSE(failed_in_parent);
  EXPECT_EQ(ran_in_parent, 1000u);
}

// run_both runs its last function on the calling thread: the first waits (boundedly) until the
// last has started, so a caller that ran the first itself would leave the last to a worker.
TEST(RunBoth, TheCallerRunsTheLastFunction) {
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> last_started{false};
  std::thread::id last_thread;
  const auto until = std::chrono::steady_clock::now() + 30s;
  run_both(
      [&] {
        while (!last_started && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100us);
      },
      [&] {
        last_thread = std::this_thread::get_id();
        last_started = true;
      });
  EXPECT_EQ(last_thread, caller);
}

// A loop of as many long items as it may use threads runs them all at once, whether its workers
// come spinning (right after another loop), which then hold back before they wake the others, or
// come from sleep. Each item waits (boundedly) until every item has started.
TEST(ParallelFor, AsManyLongItemsAsThreadsRunAllAtOnce) {
  const std::size_t n = worker_count();
  if (n < 2) GTEST_SKIP() << "needs a worker thread";
  for (const bool right_after_another_loop : {true, false, true, false}) {
    if (right_after_another_loop) {
      parallel_for(ExecutionPolicy::Parallel, 64, [](std::size_t) {});
    } else {
      std::this_thread::sleep_for(5ms);
    }
    const auto until = std::chrono::steady_clock::now() + test_waits::kStuckAfter;
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> saw_all{0};
    parallel_for(ExecutionPolicy::Parallel, n, [&](std::size_t) {
      ++started;
      while (started < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100us);
      if (started == n) ++saw_all;
    });
    EXPECT_EQ(saw_all, n) << (right_after_another_loop ? "right after another loop" : "from sleep");
  }
}

// An owner whose helper runs a loop nested under their work runs parts of that loop while it
// waits. Other workers are held once the helper has its item, so the owner is the only thread that
// can join the nested loop; its items wait (boundedly) until the owner has run one.
TEST(ParallelFor, AnOwnerWaitingOnItsHelperRunsPartsOfTheNestedLoop) {
  ThreadLimit limit(2);
  if (worker_count() < 2) GTEST_SKIP() << "needs a worker thread";
  const auto caller = std::this_thread::get_id();
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::atomic<bool> helper_started{false}, owner_ran_nested{false};
  std::atomic<int> nested_done{0};
  struct Release {
    ~Release() { pool::workers_held_for_tests = false; }
  } release;
  parallel_for(ExecutionPolicy::Parallel, 2, [&](std::size_t) {
    if (std::this_thread::get_id() == caller && !helper_started) {
      // The caller's own short item; it waits until a helper holds the other one.
      while (!helper_started && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100us);
      return;
    }
    if (std::this_thread::get_id() == caller) return;
    pool::workers_held_for_tests = true;
    helper_started = true;
    parallel_for(ExecutionPolicy::Parallel, 200, [&](std::size_t) {
      if (std::this_thread::get_id() == caller) {
        owner_ran_nested = true;
      } else {
        while (!owner_ran_nested && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50us);
      }
      ++nested_done;
    });
  });
  EXPECT_TRUE(helper_started) << "no worker took an item within 30 s";
  EXPECT_TRUE(owner_ran_nested) << "the owner ran no part of the loop nested under its own";
  EXPECT_EQ(nested_done, helper_started ? 200 : 0);
}

// Work that records the first helper to come.
class CallProbe final : public pool::Work {
 public:
  explicit CallProbe(std::function<void()> inside = {}) : Work(1), inside_(std::move(inside)) {}
  bool has_parts() const override { return !joined_; }
  void help() noexcept override {
    joined_ = true;
    if (inside_) inside_();
  }
  bool joined() const { return joined_; }

 private:
  std::function<void()> inside_;
  std::atomic<bool> joined_{false};
};

// Work offered while idle workers looked and found nothing, then newer work offered: each gets a
// worker, though a worker called once may join the newer one, which then holds it until the older
// one has its helper too (boundedly).
TEST(WorkerPool, AWorkerCalledWhileAnotherWorkTakesTheCallStillComesToRoomLeft) {
  if (pool::workers_for(2) < 2) GTEST_SKIP() << "needs two worker threads";
  const auto until = std::chrono::steady_clock::now() + 10s;
  CallProbe older;
  CallProbe newer([&] {
    while (!older.joined() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100us);
  });
  {
    pool::workers_held_for_tests = true;
    auto lock = pool::hold();
    pool::offer(older, lock);
  }
  // Let the called workers look, find nothing and settle.
  std::this_thread::sleep_for(50ms);
  pool::workers_held_for_tests = false;
  {
    auto lock = pool::hold();
    pool::offer(newer, lock);
  }
  while (!(older.joined() && newer.joined()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100us);
  }
  const bool both = older.joined() && newer.joined();
  pool::withdraw(newer);
  pool::withdraw(older);
  EXPECT_TRUE(both) << "older joined: " << older.joined() << ", newer joined: " << newer.joined();
}

// A send that cannot queue its message ends the receiver's wait with the failure, even when the
// sender's own report of it cannot be queued either. (A message this large takes a queue block of
// its own, so each send allocates.)
TEST(Channel, ALostSendEndsTheReceiversWait) {
  struct Large {
    std::array<char, 1024> bytes{};
    int tag = 0;
  };
  Channel<Large> channel;
  channel.send(Large{{}, 1});
  {
    test_alloc::FailFrom no_memory(1);
    channel.send(Large{{}, 2});
    channel.send(Large{{}, 3});
    EXPECT_TRUE(no_memory.fired());
  }
  EXPECT_EQ(channel.receive().tag, 1);
  EXPECT_THROW(channel.receive(), std::bad_alloc);
}

}  // namespace
}  // namespace om
