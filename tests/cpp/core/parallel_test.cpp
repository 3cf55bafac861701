#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/pool_room.h"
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

// What reaches the caller when the pool door meets `fault`: "itself", "bad_alloc" or "another".
std::string through_the_door(const std::exception_ptr& fault) {
  try {
    enter_pool([&](std::size_t) { std::rethrow_exception(fault); });
  } catch (...) {
    if (std::current_exception() == fault) return "itself";
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return "bad_alloc";
    } catch (...) {
      return "another";
    }
  }
  return "nothing";
}

// Only the pool's report of a thread it could not start becomes a failed allocation; any other
// error of the pool or of the work passes as itself (an internal fault is never MemoryError).
TEST(ParallelFor, AThreadThatCouldNotStartIsAFailedAllocationAndNothingElseIs) {
  const struct {
    std::exception_ptr fault;
    const char* reaches;
  } cases[] = {
      {std::make_exception_ptr(
           std::runtime_error("pthread_create has failed: Resource temporarily unavailable")),
       "bad_alloc"},
      {std::make_exception_ptr(std::runtime_error("an answer names a representative of its group")),
       "itself"},
      {std::make_exception_ptr(std::logic_error("pthread_create has failed")), "itself"},
      {std::make_exception_ptr(std::bad_alloc()), "itself"},
  };
  for (const auto& c : cases) EXPECT_EQ(through_the_door(c.fault), c.reaches) << c.reaches;
}

// With the pool capped to the calling thread, a scope whose body waits on its tasks' messages
// still ends: each task runs on the caller as it is spawned.
TEST(TaskScope, OnTheCallingThreadAloneABodyThatWaitsOnItsTasksEnds) {
  ThreadLimit one(1);
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> answer = done->get_future();
  std::thread([done] {
    try {
      int sum = 0;
      Channel<int> channel;
      run_scoped([&](TaskScope& scope) {
        for (int i = 1; i <= 4; ++i) scope.spawn([&channel, i] { channel.send(i); });
        for (int i = 0; i < 4; ++i) sum += channel.receive();
      });
      done->set_value(sum);
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }).detach();  // a scope that never ends must fail the test, not hang it
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "the scope waited for a worker";
  EXPECT_EQ(answer.get(), 10);
}

}  // namespace
}  // namespace om
