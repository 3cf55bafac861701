#pragma once
// The worker pool handed to the renderer.

#include <Python.h>

#include <cstddef>
#include <functional>

#include "raster/grid.h"

namespace om::py {

// Colours wide rows on the process-wide worker pool.
class WorkerPixelPool : public raster::PixelPool {
 public:
  void run(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body) const override;
  void run_both(const std::function<void()>& a, const std::function<void()>& b) const override;
};

}  // namespace om::py
