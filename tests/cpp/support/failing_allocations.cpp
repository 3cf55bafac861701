/*
 * Replaces every global operator new and delete with versions that pass through a per-thread
 * counter, so a test can make a chosen allocation fail. Memory comes from malloc, or from
 * posix_memalign for over-aligned requests, and always goes back through free. FailNth sets the
 * thread-locals when constructed and disarms them when destroyed, and NotCounted saves and clears
 * the arm for its lifetime. The throwing forms retry through the new_handler, and the nothrow
 * forms wrap them.
 */
#include "support/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace om::test_alloc {
namespace {

// Plain thread-locals with no destructor: operator new may run before or after any object.
thread_local std::size_t armed_at = 0;  // 0: off
// Counts only while armed; each FailNth construction resets it to zero.
thread_local std::size_t counted = 0;
thread_local bool did_fire = false;
// Set only through FailFrom: every allocation from the armed one onward also fails.
thread_local bool and_every_later = false;
thread_local void (*before_fail)() = nullptr;
// Each thread keeps its own count, so a thread that frees blocks another thread allocated can push
// its count below zero.
thread_local long live = 0;

// Whether this allocation is the one to fail.
bool fail_this_one() {
  if (armed_at == 0) return false;
  ++counted;
  // With armed_at 3, allocations 1 and 2 pass and 3 fails; when and_every_later is set, 4, 5 and
  // later also fail.
  if (counted != armed_at && !(and_every_later && counted > armed_at)) return false;
  did_fire = true;
  // Cleared before it runs, so the action runs at most once per arm, even when later allocations
  // keep failing.
  if (void (*action)() = before_fail) {
    before_fail = nullptr;
    action();
  }
  return true;
}

void* allocate(std::size_t size, std::size_t align) {
  // Checked first, so an injected failure reaches neither malloc nor the live count.
  if (fail_this_one()) return nullptr;
  // Asking for one byte keeps a zero-size new from getting a null from malloc(0), which would read
  // as a failure.
  if (size == 0) size = 1;
  void* p = nullptr;
  if (align <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, align, size) != 0) {
    p = nullptr;
  }
  if (p) ++live;
  return p;
}

void release(void* p) noexcept {
  // Null is not counted, matching allocate, which counts only non-null blocks.
  if (p) --live;
  std::free(p);
}

// As libstdc++'s operator new: a failure, injected or real, calls the installed new_handler and
// tries again (the retry counts as the next allocation); with no handler it throws.
void* allocate_or_throw(std::size_t size, std::size_t align) {
  for (;;) {
    if (void* p = allocate(size, align)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    // If the handler returns, the loop tries again, and that retry passes through fail_this_one as
    // the next counted allocation.
    handler();
  }
}

// As libstdc++'s nothrow forms: the throwing form, its exception turned into null.
void* allocate_or_null(std::size_t size, std::size_t align) noexcept {
  try {
    return allocate_or_throw(size, align);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

FailNth::FailNth(std::size_t nth) : FailNth(nth, false) {}

// Resetting counted and did_fire here makes `nth` count from the moment this arm is constructed.
FailNth::FailNth(std::size_t nth, bool every_later) {
  armed_at = nth;
  counted = 0;
  did_fire = false;
  and_every_later = every_later;
}

FailNth::~FailNth() {
  armed_at = 0;
  and_every_later = false;
  before_fail = nullptr;
}

void FailNth::before_failing(void (*action)()) { before_fail = action; }

long live_blocks() { return live; }

bool FailNth::fired() const { return did_fire; }

std::size_t FailNth::seen() const { return counted; }

// With armed_at at 0, fail_this_one returns before counting, and counted is left as it was, so the
// count picks up where it stopped.
NotCounted::NotCounted() : armed_at_(armed_at) { armed_at = 0; }

NotCounted::~NotCounted() { armed_at = armed_at_; }

}  // namespace om::test_alloc

using om::test_alloc::allocate_or_null;
using om::test_alloc::allocate_or_throw;
using om::test_alloc::release;

// The unaligned forms pass 0, which allocate serves through plain malloc.
void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(a));
}
// Every delete form ignores size and alignment; free handles both malloc and posix_memalign
// memory.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
