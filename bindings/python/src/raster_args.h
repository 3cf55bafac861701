#pragma once
// What the legend and raster wrappers share: the reader of a registry entry over the module's
// JSON reader, and the worker pool handed to the renderer.

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "raster/grid.h"
#include "raster/registry_cmap.h"

namespace om::py {

std::optional<raster::RegistryConfigError> parse_visual_config(std::string_view text,
                                                               raster::VisualConfig& out);

// Colours wide rows on the process-wide worker pool.
class WorkerPixelPool : public raster::PixelPool {
 public:
  void run(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body) const override;
  void run_both(const std::function<void()>& a, const std::function<void()>& b) const override;
};

}  // namespace om::py
