#include "core/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace om {

void parallel_for(ExecutionPolicy policy, std::size_t n,
                  const std::function<void(std::size_t)>& body, std::size_t grain) {
  if (policy == ExecutionPolicy::Sequential || n < kParallelThreshold) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain == 0 ? 1 : grain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                    });
}

void run_both(const std::function<void()>& a, const std::function<void()>& b) {
  tbb::parallel_invoke(a, b);
}

std::size_t worker_count() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

void run_isolated(const std::function<void()>& fn) { tbb::this_task_arena::isolate(fn); }

std::size_t run_on_every_worker(const std::function<void()>& fn, std::chrono::milliseconds wait) {
  const int concurrency = tbb::this_task_arena::max_concurrency();
  const std::size_t allowed = worker_count();
  // The arena keeps one slot for the thread that calls in; the rest are its workers.
  std::size_t workers = concurrency > 1 ? static_cast<std::size_t>(concurrency - 1) : 0;
  if (allowed > 0 && workers > allowed - 1) workers = allowed - 1;
  if (workers == 0) {
    fn();
    return 0;
  }
  // The tasks outlive the call when a worker reaches them late: they share the state, never the
  // caller's stack.
  struct Shared {
    std::function<void()> fn;
    std::mutex mutex;
    std::condition_variable arrived_cv;
    std::unordered_set<std::thread::id> ran;
    std::size_t arrived = 0;
    std::size_t expected = 0;
    std::chrono::steady_clock::time_point deadline;
  };
  auto shared = std::make_shared<Shared>();
  shared->fn = fn;
  shared->expected = workers;
  shared->deadline = std::chrono::steady_clock::now() + wait;
  for (std::size_t k = 0; k < workers; ++k) {
    tbb::this_task_arena::enqueue([shared] {
      std::unique_lock<std::mutex> lock(shared->mutex);
      if (!shared->ran.insert(std::this_thread::get_id()).second) return;
      lock.unlock();
      try {
        shared->fn();
      } catch (...) {
      }
      lock.lock();
      ++shared->arrived;
      shared->arrived_cv.notify_all();
      // Holding the thread until every worker arrived spreads the tasks one per thread.
      shared->arrived_cv.wait_until(lock, shared->deadline, [&] { return shared->arrived >= shared->expected; });
    });
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->arrived_cv.wait_until(lock, shared->deadline, [&] { return shared->arrived >= shared->expected; });
  return shared->arrived;
}

std::size_t collect_allocator(std::chrono::milliseconds wait) {
  auto trimmed = std::make_shared<std::atomic<bool>>(false);
  auto collect = [trimmed] {
    if (!trimmed->exchange(true)) malloc_trim(0);
  };
  std::size_t ran = run_on_every_worker(collect, wait);
  collect();  // a no-op when a worker trimmed first
  return ran + 1;
}

ThreadLimit::ThreadLimit(std::size_t max_threads)
    : control_(new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                       max_threads == 0 ? 1 : max_threads)) {}

ThreadLimit::~ThreadLimit() { delete static_cast<tbb::global_control*>(control_); }

}  // namespace om
