// The C allocator failing on purpose, preloaded (LD_PRELOAD) into a child Python process that a
// test runs: once armed, the process's nth allocation returns NULL with errno ENOMEM, as when
// memory has run out, and with `and_every_later` so does every allocation after it. Everything
// that allocates through malloc counts: the module's operator new, the host's own objects, the
// pool's workers. Counting is process-wide, so an armed stretch should be one call of one thread.
//
//   lib = ctypes.CDLL(None)
//   lib.failing_malloc_arm(ctypes.c_ulong(n), 0)   # the nth allocation from now fails
//   ...                                             # the call under test
//   fired = lib.failing_malloc_disarm()             # 1 when the chosen allocation was reached
//
// The allocations themselves are glibc's (its __libc_* entry points), so free, malloc_usable_size
// and every other caller stay as they were.

#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_ulong armed_at;  // 0: off
static atomic_ulong counted;
static atomic_int every_later;
static atomic_int fired;

static int fail_this_one(void) {
  const unsigned long at = atomic_load_explicit(&armed_at, memory_order_acquire);
  if (at == 0) return 0;
  const unsigned long n = atomic_fetch_add_explicit(&counted, 1, memory_order_relaxed) + 1;
  if (n != at && !(atomic_load_explicit(&every_later, memory_order_relaxed) && n > at)) return 0;
  atomic_store_explicit(&fired, 1, memory_order_relaxed);
  errno = ENOMEM;
  return 1;
}

__attribute__((visibility("default"))) void failing_malloc_arm(unsigned long nth, int and_every_later) {
  atomic_store(&armed_at, 0);
  atomic_store(&counted, 0);
  atomic_store(&fired, 0);
  atomic_store(&every_later, and_every_later);
  atomic_store(&armed_at, nth);
}

// Disarms; returns whether the chosen allocation was reached.
__attribute__((visibility("default"))) int failing_malloc_disarm(void) {
  atomic_store(&armed_at, 0);
  return atomic_load(&fired);
}

// Allocations counted since the last arm.
__attribute__((visibility("default"))) unsigned long failing_malloc_counted(void) {
  return atomic_load(&counted);
}

__attribute__((visibility("default"))) void* malloc(size_t size) {
  return fail_this_one() ? NULL : __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
  return fail_this_one() ? NULL : __libc_calloc(count, size);
}

// A realloc that fails leaves the block as it was, as glibc's does; realloc(p, 0) frees.
__attribute__((visibility("default"))) void* realloc(void* p, size_t size) {
  if (size != 0 && fail_this_one()) return NULL;
  return __libc_realloc(p, size);
}

__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size) {
  return fail_this_one() ? NULL : __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
  return fail_this_one() ? NULL : __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (fail_this_one()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
