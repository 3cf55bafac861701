#pragma once
// Allocations that fail on purpose. The test binary replaces the global operator new so that a
// test can make the Nth allocation of the calling thread throw std::bad_alloc (or return null, for
// the nothrow forms), as an address-space limit would; as in libstdc++, a failure first calls the
// installed new_handler, and the allocation is tried again when the handler returns (the retry
// counts as the next allocation). Only the calling thread counts: a test that runs pool loops
// caps the pool to one thread (ThreadLimit) so that every allocation of the call is counted.
// Memory taken straight from malloc (the C-allocator buffers) is not counted.

#include <cstddef>

namespace om::test_alloc {

// While alive, the `nth` (from 1) allocation through operator new on this thread fails, and every
// later one succeeds. Nested arms are not supported.
class FailNth {
 public:
  explicit FailNth(std::size_t nth);
  ~FailNth();
  FailNth(const FailNth&) = delete;
  FailNth& operator=(const FailNth&) = delete;

  // Whether the chosen allocation was reached (and failed).
  bool fired() const;
  // How many allocations this thread made while armed.
  std::size_t seen() const;

  // `action()` runs once, just before the chosen allocation fails (as other code of the process
  // could run at that moment). It must not allocate.
  void before_failing(void (*action)());

 protected:
  FailNth(std::size_t nth, bool and_every_later);
};

// While alive, this thread's allocations neither count nor fail (a test's own bookkeeping inside
// an armed stretch); the count resumes where it was.
class NotCounted {
 public:
  NotCounted();
  ~NotCounted();
  NotCounted(const NotCounted&) = delete;
  NotCounted& operator=(const NotCounted&) = delete;

 private:
  std::size_t armed_at_;
};

// Blocks this thread has taken through operator new and not yet deleted itself: the same
// count before and after a call that frees on its own thread means it lost nothing.
long live_blocks();

// Calls `call(n)` with the nth allocation failing, for n = 1, 2, ... until a run reaches no
// failure; returns how many runs failed an allocation. `call` does the whole operation, catches
// what it must and checks the object it left; it is also run once more with no failure at all.
template <class Call>
std::size_t for_each_failed_allocation(Call&& call, std::size_t at_most = 100000) {
  std::size_t n = 1;
  for (; n <= at_most; ++n) {
    bool fired;
    {
      FailNth arm(n);
      call(n);
      fired = arm.fired();
    }
    if (!fired) break;
  }
  return n - 1;
}

// While alive, the `nth` allocation through operator new on this thread and every later one fail,
// as when memory has run out for good.
class FailFrom : public FailNth {
 public:
  explicit FailFrom(std::size_t nth) : FailNth(nth, true) {}
};

}  // namespace om::test_alloc
