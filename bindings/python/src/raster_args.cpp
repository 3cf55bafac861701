#include "raster_args.h"

#include <algorithm>

#include "core/parallel.h"

namespace om::py {

void WorkerPixelPool::run(std::size_t n,
                          const std::function<void(std::size_t, std::size_t)>& body) const {
  // A few pieces per worker: the pool balances them, and each piece is a plain loop.
  const std::size_t pieces = std::min<std::size_t>(n, 4 * std::max<std::size_t>(1, worker_count()));
  parallel_for(ExecutionPolicy::Parallel, pieces, [&](std::size_t k) {
    body(k * n / pieces, (k + 1) * n / pieces);
  });
}

void WorkerPixelPool::run_both(const std::function<void()>& a, const std::function<void()>& b) const {
  om::run_both(a, b);
}

}  // namespace om::py
