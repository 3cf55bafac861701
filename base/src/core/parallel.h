#pragma once
// The one door to the worker pool (core/worker_pool.h). Kernel code calls these with an explicit
// policy, so a caller (or a test) can force one thread, and loops write into indexed slots so that
// no result depends on scheduling. The calling thread always runs the work too and never waits for
// a worker to come: under an address-space limit that leaves no room for workers, or with every
// worker busy, a call runs on the calling thread alone.

#include <cstddef>
#include <functional>

namespace om {

enum class ExecutionPolicy { Sequential, Parallel };

// Below this many items a parallel request runs sequentially: the fork costs more than it saves.
inline constexpr std::size_t kParallelThreshold = 2;

// Calls body(i) for every i in [0, n), each exactly once, in any order.
void parallel_for(ExecutionPolicy policy, std::size_t n,
                  const std::function<void(std::size_t)>& body, std::size_t grain = 1);

// Runs a and b, side by side when a worker is free; returns when both are done. The calling thread
// runs b (then a too, if no worker took it), so a function that keeps state warm in the caller's
// cache goes last.
void run_both(const std::function<void()>& a, const std::function<void()>& b);

// How many threads (the caller included) a parallel loop may use right now. Like a loop, it first
// starts the workers the pool lacks, as far as the room under an address-space limit holds them.
std::size_t worker_count();

// Runs fn on the calling thread; while it waits inside a parallel loop of its own, this thread
// takes only that work, never an outer task. Whoever fills a once-only cell that other tasks wait
// on runs the filling this way, so a waiting task is never stacked on the thread that fills.
// (Every wait in this pool is isolated; the call keeps that rule visible where it matters.)
void run_isolated(const std::function<void()>& fn);

// Caps the threads a loop may use, the caller included, for the life of the handle (tests run 1
// and N threads this way); the smallest limit alive holds. One above the machine's CPUs lets the
// pool grow past them.
class ThreadLimit {
 public:
  explicit ThreadLimit(std::size_t max_threads);
  ~ThreadLimit();
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  std::size_t threads_;
};

// Replaces the one limit that tests set from the host: n threads until the next call, 0 for none.
// Returns worker_count().
std::size_t limit_threads_for_tests(std::size_t n);

}  // namespace om
