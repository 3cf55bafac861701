#include "core/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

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

ThreadLimit::ThreadLimit(std::size_t max_threads)
    : control_(new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                       max_threads == 0 ? 1 : max_threads)) {}

ThreadLimit::~ThreadLimit() { delete static_cast<tbb::global_control*>(control_); }

}  // namespace om
