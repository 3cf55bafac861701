#pragma once
// The allocator collection after a call: the freed pages of the kernel's heap handed back to the
// system, best effort, by the call whose own work held enough to be worth it.

#include <atomic>
#include <cstdint>
#include <functional>

namespace om {

// Lets a best-effort housekeeping task (the allocator collection) run on the calling thread, one
// at a time, never making a caller wait: a call that finds one running leaves a mark and returns
// at once, and the running one, when it ends, runs once more for every mark left meanwhile (one
// run serves them all). So memory freed while a collection runs is still collected, by that one.
// A caller runs at most two collections: marks left during the second are dropped.
class CollectionGate {
 public:
  CollectionGate() = default;
  CollectionGate(const CollectionGate&) = delete;
  CollectionGate& operator=(const CollectionGate&) = delete;

  // Runs `collect` on the calling thread, once more if marks were left; returns whether it ran
  // here (false: the mark is left on the running one). A `collect` that throws frees the gate
  // and drops the marks.
  bool run(const std::function<void()>& collect);

 private:
  static constexpr unsigned kRunning = 1;
  static constexpr unsigned kMarked = 2;
  std::atomic<unsigned> state_{0};
};

// What a call's own work must have held before its collection is worth its cost. A trim locks
// every arena in turn, and the pages it hands back are faulted in again by the next calls: after
// every small join that cost a lone caller a fifth of its rate, for next to nothing handed back.
inline constexpr std::uint64_t kCollectionWorthBytes = std::uint64_t{16} << 20;

// Hands the pages the kernel's heap freed back to the system when `held_bytes` (what the call's
// own work held: inflated archives, scenes, frames, tile layers) reaches kCollectionWorthBytes,
// through the process's one CollectionGate: glibc's malloc_trim(0) releases the free pages of
// every arena from any thread, so the calling thread's one trim serves every worker of the pool
// and no worker is parked. Returns whether this call trimmed.
bool collect_allocator(std::uint64_t held_bytes);

}  // namespace om
