#pragma once
// The test seams of the join and of the columns blob.

#include <atomic>

namespace om::py {

// When set, `join_surface_jobs` raises MemoryError as if building its dict ran out of memory, after the join
// itself succeeded. Only the test hooks set it (on their own copy of the boundary): it shows that
// a join whose result never reaches the host leaves its jobs in the store.
extern std::atomic<bool> join_dict_fails_for_tests;

// When set, `surface_columns_to_bytes` fails to make its bytes object as the host does when out
// of memory: it shows that the host's MemoryError reaches the caller, not the frame writer's
// refusal.
extern std::atomic<bool> columns_bytes_fail_for_tests;

}  // namespace om::py
