#include "core/allocator_collection.h"

#include <malloc.h>

namespace om {

bool CollectionGate::run(const std::function<void()>& collect) {
  unsigned s = state_.load(std::memory_order_relaxed);
  for (;;) {
    if ((s & kRunning) != 0) {
      // What this call freed is freed before its mark, so the run after the mark collects it.
      if (state_.compare_exchange_weak(s, s | kMarked, std::memory_order_release, std::memory_order_relaxed)) {
        return false;
      }
    } else if (state_.compare_exchange_weak(s, kRunning, std::memory_order_acquire, std::memory_order_relaxed)) {
      break;
    }
  }
  try {
    collect();
    unsigned running = kRunning;
    if (state_.compare_exchange_strong(running, 0, std::memory_order_acq_rel)) return true;
    // Marked meanwhile: one run more serves every mark left so far. Marks left during that run
    // are dropped, their pages kept until the next collection: a stream of large calls ending on
    // other threads would otherwise keep this caller collecting for them.
    state_.store(kRunning, std::memory_order_relaxed);
    collect();
    state_.store(0, std::memory_order_release);
    return true;
  } catch (...) {
    state_.store(0, std::memory_order_release);
    throw;
  }
}

// glibc's trim walks every arena, whichever thread calls it, so one trim on the calling thread
// serves the pages every worker freed; no worker is asked to run anything.
bool collect_allocator(std::uint64_t held_bytes) {
  if (held_bytes < kCollectionWorthBytes) return false;
  static CollectionGate gate;
  return gate.run([] { malloc_trim(0); });
}

}  // namespace om
