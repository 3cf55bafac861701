#include "core/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <malloc.h>

#include <atomic>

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

namespace {

// Set while a collection runs anywhere in the process.
std::atomic<bool> collection_running{false};

}  // namespace

bool run_collection(const std::function<void()>& collect) {
  if (collection_running.exchange(true, std::memory_order_acquire)) return false;
  struct Release {
    ~Release() { collection_running.store(false, std::memory_order_release); }
  } release;
  collect();
  return true;
}

// glibc's trim walks every arena, whichever thread calls it, so one trim on the calling thread
// serves the pages every worker freed; no worker is asked to run anything.
bool collect_allocator() {
  return run_collection([] { malloc_trim(0); });
}

ThreadLimit::ThreadLimit(std::size_t max_threads)
    : control_(new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                       max_threads == 0 ? 1 : max_threads)) {}

ThreadLimit::~ThreadLimit() { delete static_cast<tbb::global_control*>(control_); }

}  // namespace om
