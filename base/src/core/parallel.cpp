#include "core/parallel.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "core/worker_pool.h"

namespace om {
namespace {

// A loop's items in parts claimed one at a time by the owner and its helpers. Parts shrink as the
// loop drains (the items left over eight per thread, at least the grain): the claims stay few (they
// grow with the logarithm of the items), one slow item holds back fewer neighbours the later it
// comes, and the threads finish together. The first fault stops the claiming and is raised again
// on the owner.
class LoopWork final : public pool::Work {
 public:
  LoopWork(std::size_t helpers, const std::function<void(std::size_t)>& body, std::size_t n,
           std::size_t grain)
      : Work(helpers), body_(body), n_(n), grain_(grain == 0 ? 1 : grain), spread_(8 * (helpers + 1)) {}

  bool has_parts() const override {
    return !failed_.load(std::memory_order_relaxed) && next_.load(std::memory_order_relaxed) < n_;
  }
  void help() noexcept override { run_parts(); }

  void run_parts() {
    while (!failed_.load(std::memory_order_relaxed)) {
      std::size_t begin = next_.load(std::memory_order_relaxed);
      std::size_t end;
      do {
        if (begin >= n_) return;
        const std::size_t left = n_ - begin;
        end = begin + std::min(left, std::max(grain_, left / spread_));
      } while (!next_.compare_exchange_weak(begin, end, std::memory_order_relaxed));
      guarded([&] {
        for (std::size_t i = begin; i < end; ++i) body_(i);
      });
    }
  }

  // Runs `f` as part of this work on the calling thread: a fault stops the claiming.
  template <class F>
  void guarded(const F& f) {
    try {
      f();
    } catch (abi::__forced_unwind&) {
      failed_.store(true, std::memory_order_relaxed);
      throw;  // the host is ending the owner's thread: it must unwind on
    } catch (...) {
      std::lock_guard<std::mutex> lock(fault_mutex_);
      if (!fault_) fault_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }

  void raise_fault() const {
    if (fault_) std::rethrow_exception(fault_);
  }

 private:
  const std::function<void(std::size_t)>& body_;
  const std::size_t n_;
  const std::size_t grain_;
  const std::size_t spread_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex fault_mutex_;
  std::exception_ptr fault_;
};

// Offers `work`, runs `own` and then its parts on the calling thread and takes it back however
// the owner leaves.
template <class Own>
void run_offered(LoopWork& work, const Own& own) {
  pool::Running running(work);
  {
    auto lock = pool::hold();
    pool::offer(work, lock);
  }
  struct Withdraw {
    LoopWork& work;
    ~Withdraw() { pool::withdraw(work); }
  } withdraw{work};
  own();
  work.run_parts();
}

}  // namespace

void parallel_for(ExecutionPolicy policy, std::size_t n,
                  const std::function<void(std::size_t)>& body, std::size_t grain) {
  const auto sequential = [&] {
    for (std::size_t i = 0; i < n; ++i) body(i);
  };
  if (policy == ExecutionPolicy::Sequential || n < kParallelThreshold) return sequential();
  const std::size_t limit = pool::thread_limit();
  if (limit < 2) return sequential();
  const std::size_t threads = std::min(limit, n);
  const std::size_t parts = grain == 0 ? n : n / grain + (n % grain != 0 ? 1 : 0);
  if (parts < 2) return sequential();
  const std::size_t helpers = pool::workers_for(std::min(threads, parts) - 1);
  if (helpers == 0) return sequential();
  LoopWork work(helpers, body, n, grain);
  run_offered(work, [] {});
  work.raise_fault();
}

void run_both(const std::function<void()>& a, const std::function<void()>& b) {
  if (pool::thread_limit() < 2 || pool::workers_for(1) == 0) {
    a();
    b();
    return;
  }
  // The caller runs the last function, as callers expect (a compressor passed last keeps its state
  // in the calling thread's cache), and only the first is offered: a helper takes it, or the
  // caller does once the last is done.
  const std::function<void(std::size_t)> body = [&](std::size_t) { a(); };
  LoopWork work(1, body, 1, 1);
  run_offered(work, [&] { work.guarded(b); });
  work.raise_fault();
}

std::size_t worker_count() {
  const std::size_t limit = pool::thread_limit();
  return limit < 2 ? 1 : 1 + pool::workers_for(limit - 1);
}

void run_isolated(const std::function<void()>& fn) { fn(); }

ThreadLimit::ThreadLimit(std::size_t max_threads) : threads_(max_threads == 0 ? 1 : max_threads) {
  pool::note_thread_limit(threads_, true);
}

ThreadLimit::~ThreadLimit() { pool::note_thread_limit(threads_, false); }

std::size_t limit_threads_for_tests(std::size_t n) {
  pool::replace_test_limit(n);
  return worker_count();
}

}  // namespace om
