#pragma once
// The pool's own worker threads, behind the doors of parallel.h and task_scope.h.
//
// Workers are started only by a caller that wants them, on its own thread, after it has measured
// that the room under an address-space limit holds them (pool_room.h); the caller waits until each
// has started and made ready what it would otherwise allocate later, and a thread that cannot be
// started only leaves the pool smaller. Workers live as long as the process (a forked child starts
// with none) and are never started for work after the call that wanted them.
//
// A caller that offers work always runs it too and never waits for a worker to come, only for the
// helpers that took a part to finish it; while it waits it runs parts of work offered under its
// own (a helper's nested loop), never other work, so every wait in the pool is isolated.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace om::pool {

struct Pool;

// Work the workers may help with while its owner runs it too: a loop's parts or a scope's pending
// tasks. The owner marks it as running (`Running`), offers it (`offer`), runs it and withdraws it
// (`withdraw`), which returns once every helper has left, so the work may live on the owner's
// stack.
class Work {
 public:
  explicit Work(std::size_t max_helpers) : max_helpers_(max_helpers) {}
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  // Whether a helper would find a part to run; asked under the pool's lock.
  virtual bool has_parts() const = 0;
  // Runs parts on a helper until none is left for it; called without the pool's lock.
  virtual void help() noexcept = 0;

  std::size_t max_helpers() const { return max_helpers_; }

 protected:
  ~Work() = default;

 private:
  friend struct Pool;
  friend class Running;
  Work* prev_ = nullptr;
  Work* next_ = nullptr;
  // The work this thread was running when it offered this one: the owner of any work above it
  // may run this one's parts while it waits for its helpers.
  Work* parent_ = nullptr;
  bool offered_ = false;
  bool owner_waits_ = false;
  // Set when work under this one is offered; its owner, waiting for helpers, watches it.
  std::atomic<bool> nested_offered_{false};
  std::size_t max_helpers_;
  std::atomic<std::size_t> helpers_in_{0};  // changed under the pool's lock
  std::condition_variable left_;
};

// Marks `work` as what this thread runs (as its owner) for the handle's life, nested under what it
// ran before; work offered meanwhile from this thread is nested under `work`. Made before the
// work is first offered.
class Running {
 public:
  explicit Running(Work& work);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  Work* outer_;
};

// The threads a loop may use, the caller included: the smallest ThreadLimit alive, else the CPUs
// the process could run on when the pool was made.
std::size_t thread_limit();

// Makes up to `wanted` workers ready, starting the missing ones as the room holds them unless
// another call is starting workers (it then uses those already running), and returns how many run
// (at most `wanted`). Once the workers run it is one atomic load. A growth that fell short is not
// tried again until the address-space limit or the number wanted changes, or a moment has passed.
std::size_t workers_for(std::size_t wanted);

// The pool's lock, which also guards what `has_parts` reads of a scope.
std::unique_lock<std::mutex> hold();

// Offers `work` to the workers (again, once it has new parts); the caller holds `lock` from
// `hold()`, which this lets go of. Calls spinning workers for the room offered, or, with none
// spinning, wakes one sleeping worker; the workers woken wake more.
void offer(Work& work, std::unique_lock<std::mutex>& lock);

// Takes `work` back from the workers and waits until every helper that took a part has left,
// running parts of work offered under it meanwhile.
void withdraw(Work& work);

// ThreadLimit's record of the limits alive.
void note_thread_limit(std::size_t threads, bool alive);

// Replaces the one limit that tests set from the host (0: none); under the lock the fork
// handlers take, so that a child never starts with it held.
void replace_test_limit(std::size_t threads);

// While set, workers take no work (tests show that a caller never waits for one to come).
inline std::atomic<bool> workers_held_for_tests{false};

}  // namespace om::pool
