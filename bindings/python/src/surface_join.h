#pragma once
// The join's one test seam.

#include <atomic>

namespace om::py {

// When set, `join_surface_jobs` raises MemoryError as if building its dict ran out of memory, after the join
// itself succeeded. Only the test hooks set it (on their own copy of the boundary): it shows that
// a join whose result never reaches the host leaves its jobs in the store.
extern std::atomic<bool> join_dict_fails_for_tests;

}  // namespace om::py
