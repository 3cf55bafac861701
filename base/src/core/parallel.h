#pragma once
// The one door to the worker pool. Kernel code never includes TBB: it calls these with an
// explicit policy, so a caller (or a test) can force one thread, and loops write into indexed
// slots so that no result depends on scheduling. Under an address-space limit each call is
// capped to the threads the room holds (core/pool_room.h), down to the calling thread alone, and
// a worker the pool could not start reaches the caller as std::bad_alloc.

#include <cstddef>
#include <functional>

namespace om {

enum class ExecutionPolicy { Sequential, Parallel };

// Below this many items a parallel request runs sequentially: the fork costs more than it saves.
inline constexpr std::size_t kParallelThreshold = 2;

// Calls body(i) for every i in [0, n), each exactly once, in any order.
void parallel_for(ExecutionPolicy policy, std::size_t n,
                  const std::function<void(std::size_t)>& body, std::size_t grain = 1);

// Runs a and b, side by side when a worker is free; returns when both are done.
void run_both(const std::function<void()>& a, const std::function<void()>& b);

// How many threads (the caller included) a parallel loop may use right now: the pool's size, or
// less under an address-space limit that leaves no room for more workers.
std::size_t worker_count();

// Runs fn on the calling thread; while it waits inside a parallel loop of its own, this thread
// takes only that work, never an outer task. Whoever fills a once-only cell that other tasks wait
// on runs the filling this way, so a waiting task is never stacked on the thread that fills.
void run_isolated(const std::function<void()>& fn);

// Caps the pool for the life of the returned handle (tests run 1 and N threads this way).
class ThreadLimit {
 public:
  explicit ThreadLimit(std::size_t max_threads);
  ~ThreadLimit();
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  std::size_t threads_;
  void* control_;
};

}  // namespace om
