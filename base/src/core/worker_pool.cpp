#include "core/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/pool_room.h"
#include "core/thread_ready.h"

namespace om::pool {

namespace {

// Short waits spin before they sleep. A wake-up is dear: on a virtual machine the waker's system
// call takes 10-100 us and the woken thread comes tens of microseconds later, while a worker that
// has just finished is often wanted again at once (loops come in runs, and a host's calls come
// one after another) and a helper inside a small loop is often out within microseconds. Three idle
// workers at most spin, long enough to span the gap between a host's calls; the others sleep at
// once and leave the processors to the host. An owner waiting for its helpers spins longer: its
// thread has nothing else to do, and when it sleeps its call goes on only once it is woken.
constexpr std::chrono::microseconds kWorkerSpin{300};
constexpr std::chrono::microseconds kOwnerSpin{1000};
constexpr std::size_t kSpinners = 2;
// The third spins in reserve: it is called only where a sleeper would be woken, so a small loop
// (over before a third helper could do anything but queue on the lock) leaves it alone, while a
// loop still there after a worker held back gets it at once instead of after a wake-up.
constexpr std::size_t kReserveSpinners = 1;
// How long a spinning worker that joins a loop waits before it wakes sleepers for the room left
// beside it: a few times the wake-up's system call, and about what a woken worker takes to come.
constexpr std::chrono::microseconds kHoldBack{20};

// A growth that fell short (no room, or no thread to be had) is tried again only after this, or
// at once when the address-space limit or the number of workers wanted changes: reading the room
// costs a loop far more than the loop itself.
constexpr std::chrono::milliseconds kGrowthRetryAfter{100};

inline void cpu_relax(int i) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
  if (i % 128 == 127) sched_yield();
}

// Spins until `done()` holds or `budget` has passed (by the clock: a pause lasts 10 to 140 cycles
// across processors); whether `done()` held.
template <class Done>
bool spin_until(const Done& done, std::chrono::microseconds budget) {
  const auto end = std::chrono::steady_clock::now() + budget;
  for (int i = 0;; ++i) {
    if (done()) return true;
    cpu_relax(i);
    if (i % 64 == 63 && std::chrono::steady_clock::now() >= end) return done();
  }
}

// The work this thread runs, as its owner or as a helper: work it offers is nested under it.
// Trivial, so it holds no destructor a thread would have to register.
thread_local Work* t_running = nullptr;

}  // namespace

Running::Running(Work& work) : outer_(t_running) {
  work.parent_ = t_running;
  t_running = &work;
}
Running::~Running() { t_running = outer_; }

struct Pool {
  std::mutex mutex;
  std::condition_variable idle;     // sleeping workers wait here for a wake-up
  std::condition_variable started;  // the caller starting workers waits here for them
  Work* head = nullptr;             // the work offered, newest first
  std::size_t sleeping = 0;         // workers waiting on `idle`
  std::size_t wakeups = 0;          // wake-ups sent to sleeping workers and not yet taken
  // Each watched by spinning threads: on lines of their own, away from the lock and each other.
  alignas(64) std::atomic<std::size_t> spinning{0};  // idle workers about to sleep that watch `calls`
  // Workers asked to come and look at the offered work and not yet there: a spinning one takes a
  // call, a woken one takes its call when it wakes.
  alignas(64) std::atomic<std::size_t> calls{0};
  alignas(64) std::atomic<std::size_t> reserve_spinning{0};  // spinners in reserve
  alignas(64) std::atomic<std::size_t> reserve_calls{0};     // calls to them not yet taken
  alignas(64) std::atomic<std::size_t> workers{0};   // changed under the lock, read without it
  std::mutex growth;                     // held by the one caller starting workers
  std::size_t machine = 1;
  // The last growth that fell short: when, for how many, under which address-space limit.
  std::atomic<std::int64_t> short_at{0};  // steady clock ticks; 0: none
  std::size_t short_wanted = 0;            // under `growth`
  rlim_t short_limit = 0;                  // under `growth`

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
  static std::size_t room_of(const Work& w) {
    const std::size_t in = w.helpers_in_.load(std::memory_order_relaxed);
    return in < w.max_helpers_ ? w.max_helpers_ - in : 0;
  }
  // Whether `w` is `owner`'s own work or nested under it. A parent outlives what is nested under
  // it: its owner waits for the helper that offered the nested work, and a parent's parent is run
  // by a thread that is inside it.
  static bool under(const Work* w, const Work& owner) {
    for (; w; w = w->parent_) {
      if (w == &owner) return true;
    }
    return false;
  }
  // The offered work a helper joins; work without parts left is taken off the list. An idle
  // worker takes the oldest work with room, the outermost loop of a call first: its parts are the
  // largest, and a worker that helped a nested loop instead would leave that loop's owner waiting
  // on its last part. An owner waiting for its helpers (`owner` given) takes the newest work nested
  // under its own, the one nearest to what it waits for.
  Work* joinable(const Work* owner = nullptr) {
    if (!owner && workers_held_for_tests.load(std::memory_order_relaxed)) return nullptr;
    Work* oldest = nullptr;
    for (Work* w = head; w;) {
      Work* next = w->next_;
      if (!w->has_parts()) {
        unlink(*w);
      } else if (room_of(*w) != 0) {
        if (owner) {
          if (under(w, *owner)) return w;
        } else {
          oldest = w;
        }
      }
      w = next;
    }
    return oldest;
  }
  // Workers to call: spinning ones, spinning ones in reserve, and sleeping ones to wake.
  struct Calls {
    std::size_t to_spinners = 0;
    std::size_t to_reserve = 0;
    std::size_t to_wake = 0;
  };
  // As many workers as the offered work has room for, less those already called: idle spinning
  // workers take calls, or, with none spinning, up to `at_most` spinners in reserve and then
  // sleeping ones, which the caller wakes (`make_calls`, then `wake` once it has let go of the
  // lock: a worker woken under it would only wait for the lock). Asked on each offer (calling one)
  // and by each worker that joins (calling two), so wake-ups fan out from the workers instead of
  // holding up the thread that offers, and a worker that answered one work's call by joining
  // another still leaves the first one called for.
  Calls calls_for_room(std::size_t at_most) {
    std::size_t room = 0;
    for (Work* w = head; w; w = w->next_) {
      if (w->has_parts()) room += room_of(*w);
    }
    const std::size_t spin = spinning.load(std::memory_order_relaxed);
    const std::size_t called = calls_takeable(calls, spin + wakeups);
    const std::size_t reserve = reserve_spinning.load(std::memory_order_relaxed);
    const std::size_t reserve_called = calls_takeable(reserve_calls, reserve);
    if (room <= called + reserve_called) return {};
    const std::size_t extra = room - called - reserve_called;
    // While a worker spins, calls go to the spinners alone: a small loop is often done before a
    // woken worker could get there, and each wake-up costs its caller a system call. The workers
    // that answer call the sleepers if the work still has room then.
    const std::size_t to_spinners = std::min(extra, spin > called ? spin - called : 0);
    if (spin != 0) return {to_spinners, 0, 0};
    const std::size_t to_reserve = std::min({extra, reserve - reserve_called, at_most});
    const std::size_t wake = std::min(
        {extra - to_reserve, sleeping - std::min(sleeping, wakeups), at_most - to_reserve});
    return {0, to_reserve, wake};
  }
  // Calls beyond the workers that can still take one (spinners, and sleepers woken and not yet
  // up) are dropped: a spinner counted here may already have taken its call on the way to the
  // lock, and a call nobody takes would hold back every later wake-up. That spinner runs
  // `calls_for_room` again when it joins. Returns the calls kept.
  static std::size_t calls_takeable(std::atomic<std::size_t>& made, std::size_t takers) {
    const std::size_t c = made.load(std::memory_order_relaxed);
    if (c <= takers) return c;
    made.store(takers, std::memory_order_relaxed);
    return takers;
  }
  // Records the calls; returns how many sleepers to wake.
  std::size_t make_calls(const Calls& c) {
    calls.fetch_add(c.to_spinners + c.to_wake, std::memory_order_relaxed);
    if (c.to_reserve != 0) reserve_calls.fetch_add(c.to_reserve, std::memory_order_relaxed);
    wakeups += c.to_wake;
    return c.to_wake;
  }
  void wake(std::size_t n) {
    for (; n != 0; --n) idle.notify_one();
  }
  // Spins for up to `budget`, counted among the spinners and with the lock let go, until it takes
  // a call; whether it took one.
  bool spin_for_call(std::unique_lock<std::mutex>& lock, std::chrono::microseconds budget,
                     bool in_reserve = false) {
    std::atomic<std::size_t>& count = in_reserve ? reserve_spinning : spinning;
    std::atomic<std::size_t>& mine = in_reserve ? reserve_calls : calls;
    count.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    const bool called = spin_until([&] { return take_call(mine); }, budget);
    lock.lock();
    count.fetch_sub(1, std::memory_order_relaxed);
    return called;
  }
  static bool take_call(std::atomic<std::size_t>& from) {
    std::size_t c = from.load(std::memory_order_relaxed);
    while (c != 0 && !from.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) {
    }
    return c != 0;
  }
  // Runs parts of `w` as one of its helpers, or only wakes the sleepers called for the room left
  // (the caller then looks again); the lock is held on entry and on return. Without `may_wake` it
  // does neither where it would wake sleepers, and returns false.
  bool help_with(Work& w, std::unique_lock<std::mutex>& lock, bool may_wake) {
    w.helpers_in_.fetch_add(1, std::memory_order_relaxed);
    const Calls c = calls_for_room(2);
    if ((c.to_wake != 0 || c.to_reserve != 0) && !may_wake) {
      stop_helping(w);
      return false;
    }
    if (c.to_wake != 0) {
      // Not as a helper: its owner must never wait for this thread's wake-ups (for a small loop
      // they last longer than the loop).
      stop_helping(w);
      const std::size_t woken = make_calls(c);
      lock.unlock();
      wake(woken);
      lock.lock();
      return true;
    }
    make_calls(c);
    lock.unlock();
    {
      Work* const outer = t_running;
      t_running = &w;
      w.help();
      t_running = outer;
    }
    lock.lock();
    stop_helping(w);
    return true;
  }
  // Under the lock: once the owner holds it after this, this thread no longer touches w.
  static void stop_helping(Work& w) {
    if (w.helpers_in_.fetch_sub(1, std::memory_order_release) == 1 && w.owner_waits_) {
      w.left_.notify_one();
    }
  }
  void serve() noexcept {
    std::unique_lock<std::mutex> lock(mutex);
    bool woken = false;      // came from sleep: late already, it wakes others at once
    bool held_back = false;  // has waited once before waking others
    for (;;) {
      if (Work* w = joinable()) {
        if (help_with(*w, lock, woken || held_back)) {
          woken = held_back = false;
          continue;
        }
        // A spinning worker that would wake sleepers for the room left beside it first waits a
        // moment (taking any call): most loops are small and over before a woken worker could come,
        // and the wake-up's system call would keep this one from helping for as long. A loop
        // still there after that gets its wake-ups and this worker.
        held_back = true;
        spin_for_call(lock, kHoldBack);
        continue;
      }
      // Nothing offered has room for a helper now: every call made so far is answered, and calls
      // made while all workers were busy must not send idle ones scanning later.
      calls.store(0, std::memory_order_relaxed);
      reserve_calls.store(0, std::memory_order_relaxed);
      if (spinning.load(std::memory_order_relaxed) < kSpinners) {
        const bool called = spin_for_call(lock, kWorkerSpin);
        woken = held_back = false;
        if (called || take_call(calls)) continue;
      } else if (reserve_spinning.load(std::memory_order_relaxed) < kReserveSpinners) {
        // Called only where a sleeper would have been woken: late already, like one woken.
        woken = spin_for_call(lock, kWorkerSpin, true) || take_call(reserve_calls);
        held_back = false;
        if (woken) continue;
      }
      ++sleeping;
      idle.wait(lock, [&] { return wakeups != 0; });
      --wakeups;
      --sleeping;
      take_call(calls);
      woken = true;
    }
  }
  void offer(Work& w, std::unique_lock<std::mutex>& lock) {
    if (!w.offered_) link(w);
    // An owner above this work that waits for its helpers comes to help with it. Only the owners
    // above are told: an owner that watched every offer would leave its spin for other host
    // threads' loops and queue on this lock for nothing.
    for (Work* a = w.parent_; a; a = a->parent_) {
      // Read first: the line is written only when the flag changes, not at every nested offer.
      if (!a->nested_offered_.load(std::memory_order_relaxed)) {
        a->nested_offered_.store(true, std::memory_order_relaxed);
      }
      if (a->owner_waits_) a->left_.notify_one();
    }
    const std::size_t woken = make_calls(calls_for_room(1));
    lock.unlock();
    wake(woken);
  }
  void leave(Work& w) {
    std::unique_lock<std::mutex> lock(mutex);
    unlink(w);
    for (;;) {
      if (w.helpers_in_.load(std::memory_order_relaxed) == 0) return;
      if (Work* nested = joinable(&w)) {
        help_with(*nested, lock, true);
        continue;
      }
      // Cleared in the same hold of the lock as the look above: work offered under this one after
      // it sets the flag again.
      w.nested_offered_.store(false, std::memory_order_relaxed);
      lock.unlock();
      spin_until([&] { return w.helpers_in_.load(std::memory_order_acquire) == 0 ||
                              w.nested_offered_.load(std::memory_order_relaxed); },
                 kOwnerSpin);
      lock.lock();
      if (w.helpers_in_.load(std::memory_order_relaxed) == 0) return;
      if (w.nested_offered_.load(std::memory_order_relaxed)) continue;
      w.owner_waits_ = true;
      w.left_.wait(lock, [&] {
        return w.helpers_in_.load(std::memory_order_relaxed) == 0 ||
               w.nested_offered_.load(std::memory_order_relaxed);
      });
      w.owner_waits_ = false;
    }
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

// The thread limits alive and the one the tests set from the host. Taken by the fork handlers, so
// a child never starts with it held.
std::mutex limits_mutex;
std::vector<std::size_t> limits_alive;
std::size_t test_limit = 0;                  // under limits_mutex; 0: none
std::atomic<std::size_t> smallest_limit{0};  // 0: none alive

// The pool of the process; never destroyed (workers may still wait on it at exit). A forked child
// has none of the parent's threads, so it gets a pool of its own with no worker.
std::atomic<Pool*> the_pool{nullptr};

// Every lock of the pool and of the thread limits, taken in the order their holders take them,
// so that no thread of the parent holds one when it forks.
void before_fork() {
  limits_mutex.lock();
  Pool* p = the_pool.load(std::memory_order_acquire);
  p->growth.lock();
  p->mutex.lock();
}
void after_fork_in_parent() {
  Pool* p = the_pool.load(std::memory_order_acquire);
  p->mutex.unlock();
  p->growth.unlock();
  limits_mutex.unlock();
}
void after_fork_in_child() {
  Pool* old = the_pool.load(std::memory_order_acquire);
  Pool* fresh = new (std::nothrow) Pool;
  if (fresh) {
    fresh->machine = old->machine;
    the_pool.store(fresh, std::memory_order_release);
  } else {
    // No memory for a pool: the old one, with its locks let go, serves this thread alone (its
    // workers are the parent's and count for nothing here). Its list is emptied: work a host
    // thread of the parent was running holds no lock, so it may be listed still, and the workers
    // this child starts would run its parts for owners the child does not have.
    while (old->head) old->unlink(*old->head);
    old->workers.store(0, std::memory_order_relaxed);
    old->sleeping = old->wakeups = 0;
    old->spinning.store(0, std::memory_order_relaxed);
    old->calls.store(0, std::memory_order_relaxed);
    old->reserve_spinning.store(0, std::memory_order_relaxed);
    old->reserve_calls.store(0, std::memory_order_relaxed);
    old->short_at.store(0, std::memory_order_relaxed);
    old->mutex.unlock();
    old->growth.unlock();
  }
  limits_mutex.unlock();
}

// Made when the library is loaded, before any thread can use the pool, so that the fork handlers
// are in place for its first use.
Pool* make_pool() {
  Pool* p = new Pool;
  p->machine = cpus_of_this_process();
  the_pool.store(p, std::memory_order_release);
  pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
  return p;
}
[[maybe_unused]] Pool* const first_pool = make_pool();

Pool& pool() { return *the_pool.load(std::memory_order_acquire); }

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

std::int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

rlim_t address_space_limit() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

void set_smallest_limit() {
  const auto smallest = std::min_element(limits_alive.begin(), limits_alive.end());
  smallest_limit.store(smallest == limits_alive.end() ? 0 : *smallest, std::memory_order_relaxed);
}

void forget_limit(std::size_t threads) {
  const auto it = std::find(limits_alive.begin(), limits_alive.end(), threads);
  if (it != limits_alive.end()) limits_alive.erase(it);
}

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
  const std::int64_t short_at = p.short_at.load(std::memory_order_relaxed);
  const std::int64_t now = now_ticks();
  const bool recently_short =
      short_at != 0 && now - short_at < std::chrono::steady_clock::duration(kGrowthRetryAfter).count();
  std::unique_lock<std::mutex> growing(p.growth, std::try_to_lock);
  if (!growing) return running;
  if (recently_short && p.short_wanted == wanted && p.short_limit == address_space_limit()) {
    return std::min(wanted, p.workers.load(std::memory_order_acquire));
  }
  std::unique_lock<std::mutex> lock(p.mutex);
  const std::size_t before = p.workers;
  if (before >= wanted) return wanted;
  lock.unlock();
  const std::size_t started = start_workers(p, workers_the_room_holds(wanted - before));
  lock.lock();
  // Each started thread runs: this waits for it to make itself ready, never for one to come.
  p.started.wait(lock, [&] { return p.workers >= before + started; });
  const std::size_t now_running = p.workers.load(std::memory_order_relaxed);
  lock.unlock();
  if (now_running < wanted) {
    p.short_wanted = wanted;
    p.short_limit = address_space_limit();
    p.short_at.store(std::max<std::int64_t>(now_ticks(), 1), std::memory_order_relaxed);
  } else {
    p.short_at.store(0, std::memory_order_relaxed);
  }
  return std::min(wanted, now_running);
}

std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(pool().mutex); }

void offer(Work& work, std::unique_lock<std::mutex>& lock) { pool().offer(work, lock); }

void withdraw(Work& work) { pool().leave(work); }

void note_thread_limit(std::size_t threads, bool alive) {
  std::lock_guard<std::mutex> lock(limits_mutex);
  if (alive) {
    limits_alive.push_back(threads);
  } else {
    forget_limit(threads);
  }
  set_smallest_limit();
}

void replace_test_limit(std::size_t threads) {
  std::lock_guard<std::mutex> lock(limits_mutex);
  if (test_limit != 0) forget_limit(test_limit);
  test_limit = 0;
  if (threads != 0) {
    limits_alive.push_back(threads);
    test_limit = threads;
  }
  set_smallest_limit();
}

}  // namespace om::pool
