#pragma once
// The outline of a run's surfaces gathered from a facade layout by surface id.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace om::surface_render {

// One frame of a layout: its key (the surface id the join names) and its outline triangles,
// 6 floats each, in the frame's cell units.
struct LayoutFrameOutline {
  std::string_view key;
  std::span<const float> outline;
};

struct GatheredOutline {
  std::vector<float> outline;
  std::vector<std::uint32_t> offsets;  // ids + 1, from 0, in triangles
};

// `frames` in the layout's order (jobs in order, each job's frames in order); a key met again
// replaces the earlier frame. The refusal is the text the host sees.
Result<GatheredOutline, std::string> gather_layout_outline(std::span<const LayoutFrameOutline> frames,
                                                           std::span<const std::string_view> ids);

}  // namespace om::surface_render
