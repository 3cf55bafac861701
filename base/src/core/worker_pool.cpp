#include "core/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/pool_room.h"
#include "core/thread_ready.h"

namespace om::pool {

namespace {

// Short waits spin before they sleep: a worker that has just finished is often wanted again at
// once (loops come in runs), and a helper inside a small loop is often out within microseconds.
// Two idle workers at most spin; the others sleep at once and leave the processors to the host.
constexpr int kSpins = 4096;
constexpr std::size_t kSpinners = 2;

inline void cpu_relax(int i) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
  if (i % 128 == 127) sched_yield();
}

}  // namespace

struct Pool {
  std::mutex mutex;
  std::condition_variable idle;     // sleeping workers wait here for work
  std::condition_variable started;  // the caller starting workers waits here for them
  Work* head = nullptr;             // the work offered, newest first (nested loops get help first)
  std::size_t sleeping = 0;
  std::atomic<std::size_t> spinning{0};  // workers about to sleep that watch `calls`
  std::atomic<std::size_t> calls{0};     // workers asked to come and look at the offered work
  std::atomic<std::size_t> workers{0};  // changed under the lock, read without it
  std::mutex growth;                    // held by the one caller starting workers
  std::size_t machine = 1;

  void link(Work& w) {
    w.prev_ = nullptr;
    w.next_ = head;
    if (head) head->prev_ = &w;
    head = &w;
    w.offered_ = true;
  }
  void unlink(Work& w) {
    if (!w.offered_) return;
    (w.prev_ ? w.prev_->next_ : head) = w.next_;
    if (w.next_) w.next_->prev_ = w.prev_;
    w.prev_ = w.next_ = nullptr;
    w.offered_ = false;
  }
  // The first offered work a helper may join; work without parts left is taken off the list.
  Work* joinable() {
    if (workers_held_for_tests.load(std::memory_order_relaxed)) return nullptr;
    for (Work* w = head; w;) {
      Work* next = w->next_;
      if (!w->has_parts()) {
        unlink(*w);
      } else if (w->helpers_in_.load(std::memory_order_relaxed) < w->max_helpers_) {
        return w;
      }
      w = next;
    }
    return nullptr;
  }
  // Asks one more worker to come and look at the offered work: a spinning one takes the call, else
  // a sleeping one is woken. Each worker that joins calls the next while the work has room for
  // more, so an offer costs its thread one call at most and brings no crowd to the lock.
  // Returns whether a sleeping worker is to be woken, which the caller does once it has let go of
  // the lock (a worker woken under it would only wait for the lock).
  bool call_one() {
    calls.fetch_add(1, std::memory_order_relaxed);
    return sleeping != 0 && spinning.load(std::memory_order_relaxed) == 0;
  }
  bool take_call() {
    std::size_t c = calls.load(std::memory_order_relaxed);
    while (c != 0 && !calls.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) {
    }
    return c != 0;
  }
  void serve() noexcept {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (Work* w = joinable()) {
        w->helpers_in_.fetch_add(1, std::memory_order_relaxed);
        const bool wake =
            w->helpers_in_.load(std::memory_order_relaxed) < w->max_helpers_ && call_one();
        lock.unlock();
        if (wake) idle.notify_one();
        w->help();
        lock.lock();
        // Under the lock: once the owner holds it after this, this thread no longer touches w.
        if (w->helpers_in_.fetch_sub(1, std::memory_order_release) == 1 && w->owner_waits_) {
          w->left_.notify_one();
        }
        continue;
      }
      // Nothing offered has room for a helper now: every call made so far is answered, and calls
      // made while all workers were busy must not send idle ones scanning later.
      calls.store(0, std::memory_order_relaxed);
      if (spinning.load(std::memory_order_relaxed) < kSpinners) {
        spinning.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();
        bool called = false;
        for (int i = 0; i < kSpins && !(called = take_call()); ++i) cpu_relax(i);
        lock.lock();
        spinning.fetch_sub(1, std::memory_order_relaxed);
        if (called || take_call()) continue;
      }
      ++sleeping;
      idle.wait(lock);
      --sleeping;
      take_call();
    }
  }
  void offer(Work& w, std::unique_lock<std::mutex>& lock) {
    if (!w.offered_) link(w);
    const bool wake = call_one();
    lock.unlock();
    if (wake) idle.notify_one();
  }
  void leave(Work& w) {
    std::unique_lock<std::mutex> lock(mutex);
    unlink(w);
    if (w.helpers_in_.load(std::memory_order_relaxed) == 0) return;
    lock.unlock();
    for (int i = 0; i < kSpins && w.helpers_in_.load(std::memory_order_acquire) != 0; ++i) cpu_relax(i);
    lock.lock();
    w.owner_waits_ = true;
    w.left_.wait(lock, [&] { return w.helpers_in_.load(std::memory_order_relaxed) == 0; });
  }
};

namespace {

std::size_t cpus_of_this_process() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The pool of the process; never destroyed (workers may still wait on it at exit). A forked child
// has none of the parent's threads, so it gets a pool of its own with no worker.
std::atomic<Pool*> the_pool{nullptr};

void before_fork() {
  Pool* p = the_pool.load(std::memory_order_acquire);
  p->growth.lock();
  p->mutex.lock();
}
void after_fork_in_parent() {
  Pool* p = the_pool.load(std::memory_order_acquire);
  p->mutex.unlock();
  p->growth.unlock();
}
void after_fork_in_child() {
  const std::size_t machine = the_pool.load(std::memory_order_acquire)->machine;
  Pool* fresh = new (std::nothrow) Pool;
  if (!fresh) return;  // keeps the old pool: its locks are held, but a child without memory is done
  fresh->machine = machine;
  the_pool.store(fresh, std::memory_order_release);
}

Pool& pool() {
  static Pool* const first = [] {
    Pool* p = new Pool;
    p->machine = cpus_of_this_process();
    the_pool.store(p, std::memory_order_release);
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return p;
  }();
  (void)first;
  return *the_pool.load(std::memory_order_acquire);
}

extern "C" void* worker_main(void* arg) {
  Pool& p = *static_cast<Pool*>(arg);
  // What the worker would otherwise allocate later, when no memory may be left: the exception
  // record, and its heap arena (volatile, so that the pair is not left out).
  ready_exception_record();
  void* volatile probe = std::malloc(64);
  std::free(probe);
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.workers.fetch_add(1, std::memory_order_release);
  }
  p.started.notify_all();
  p.serve();
  return nullptr;
}

// Starts up to `n` workers; returns how many started.
std::size_t start_workers(Pool& p, std::size_t n) {
  pthread_attr_t attr;
  if (n == 0 || pthread_attr_init(&attr) != 0) return 0;
  std::size_t started = 0;
  if (pthread_attr_setstacksize(&attr, kWorkerStackBytes) == 0 &&
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0) {
    // Signals stay with the host's threads.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    for (; started < n; ++started) {
      pthread_t thread;
      if (pthread_create(&thread, &attr, worker_main, &p) != 0) break;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  pthread_attr_destroy(&attr);
  return started;
}

// A thread limit far above any machine (a test's, say) must not start threads without end.
constexpr std::size_t kMostWorkers = 255;

std::mutex limits_mutex;
std::vector<std::size_t> limits_alive;
std::atomic<std::size_t> smallest_limit{0};  // 0: none alive

}  // namespace

std::size_t thread_limit() {
  const std::size_t limit = smallest_limit.load(std::memory_order_relaxed);
  return limit != 0 ? limit : pool().machine;
}

std::size_t workers_for(std::size_t wanted) {
  wanted = std::min(wanted, kMostWorkers);
  Pool& p = pool();
  const std::size_t running = p.workers.load(std::memory_order_acquire);
  if (running >= wanted) return wanted;
  std::unique_lock<std::mutex> growing(p.growth, std::try_to_lock);
  if (!growing) return running;
  std::unique_lock<std::mutex> lock(p.mutex);
  const std::size_t before = p.workers;
  if (before >= wanted) return wanted;
  lock.unlock();
  const std::size_t started = start_workers(p, workers_the_room_holds(wanted - before));
  lock.lock();
  // Each started thread runs: this waits for it to make itself ready, never for one to come.
  p.started.wait(lock, [&] { return p.workers >= before + started; });
  return std::min(wanted, p.workers.load(std::memory_order_relaxed));
}

std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(pool().mutex); }

void offer(Work& work, std::unique_lock<std::mutex>& lock) { pool().offer(work, lock); }

void withdraw(Work& work) { pool().leave(work); }

void note_thread_limit(std::size_t threads, bool alive) {
  std::lock_guard<std::mutex> lock(limits_mutex);
  if (alive) {
    limits_alive.push_back(threads);
  } else {
    const auto it = std::find(limits_alive.begin(), limits_alive.end(), threads);
    if (it != limits_alive.end()) limits_alive.erase(it);
  }
  const auto smallest = std::min_element(limits_alive.begin(), limits_alive.end());
  smallest_limit.store(smallest == limits_alive.end() ? 0 : *smallest, std::memory_order_relaxed);
}

}  // namespace om::pool
