#include "core/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "core/pool_room.h"

#include <thread>

namespace om {

void parallel_for(ExecutionPolicy policy, std::size_t n,
                  const std::function<void(std::size_t)>& body, std::size_t grain) {
  const auto sequential = [&] {
    for (std::size_t i = 0; i < n; ++i) body(i);
  };
  if (policy == ExecutionPolicy::Sequential || n < kParallelThreshold) return sequential();
  const std::thread::id caller = std::this_thread::get_id();
  enter_pool([&](std::size_t threads) {
    if (threads == 1) return sequential();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain == 0 ? 1 : grain),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        note_task_thread(caller);
                        for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                      });
  });
}

void run_both(const std::function<void()>& a, const std::function<void()>& b) {
  const std::thread::id caller = std::this_thread::get_id();
  enter_pool([&](std::size_t threads) {
    if (threads == 1) {
      a();
      b();
      return;
    }
    tbb::parallel_invoke(
        [&] {
          note_task_thread(caller);
          a();
        },
        [&] {
          note_task_thread(caller);
          b();
        });
  });
}

std::size_t worker_count() {
  room_thread_cap();  // the cap it sets, if any, is part of the active value
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

void run_isolated(const std::function<void()>& fn) { tbb::this_task_arena::isolate(fn); }

ThreadLimit::ThreadLimit(std::size_t max_threads)
    : threads_(max_threads == 0 ? 1 : max_threads),
      control_(new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads_)) {
  note_thread_limit(threads_, true);
}

ThreadLimit::~ThreadLimit() {
  delete static_cast<tbb::global_control*>(control_);
  note_thread_limit(threads_, false);
}

}  // namespace om
