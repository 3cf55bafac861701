#pragma once
// The module's worker pool is its own: another extension that links the kernel (the test hooks
// module) has a pool of its own, and limits the module's threads through this capsule, which the
// module carries as `kPoolLimitAttribute`.

#include <cstddef>

#include "boundary/boundary_texts.h"

namespace om::py {

struct PoolLimit {
  // Limits the pool to n threads until the next call (0: no limit); returns what a loop may use.
  std::size_t (*limit_threads)(std::size_t n);
};

}  // namespace om::py
