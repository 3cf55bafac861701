#include "core/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <malloc.h>

#include "core/pool_room.h"

#include <atomic>
#include <chrono>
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

bool CollectionGate::run(const std::function<void()>& collect) {
  using Clock = std::chrono::steady_clock;
  const auto ticks = [] { return Clock::now().time_since_epoch().count(); };
  if (ticks() < next_start_.load(std::memory_order_relaxed)) return false;
  if (running_.exchange(true, std::memory_order_acquire)) return false;
  struct Release {
    CollectionGate& gate;
    Clock::rep start;
    ~Release() {
      const Clock::rep end = Clock::now().time_since_epoch().count();
      gate.next_start_.store(end + static_cast<Clock::rep>(gate.spacing_) * (end - start),
                             std::memory_order_relaxed);
      gate.running_.store(false, std::memory_order_release);
    }
  } release{*this, ticks()};
  collect();
  return true;
}

// glibc's trim walks every arena, whichever thread calls it, so one trim on the calling thread
// serves the pages every worker freed; no worker is asked to run anything. Each trim locks the
// arenas in turn and gives back pages that busy threads then fault in again, so with calls in a
// tight loop beside a large parallel one, trimming after every call took half again its time:
// spaced by eight times its own length, the collection keeps to about a ninth of the time.
bool collect_allocator() {
  static CollectionGate gate(8);
  return gate.run([] { malloc_trim(0); });
}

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
