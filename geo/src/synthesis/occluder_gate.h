#pragma once
// The one entry of the occluder gate: whether a candidate sensor is retained. Every candidate
// passes until the gate's ray tests are built.

#include <array>
#include <cstdint>
#include <span>

#include "synthesis/frame_triangle.h"
#include "synthesis/occluder_slot.h"

namespace om::synthesis {

struct SceneSolid;

// The scene as the gate sees it: its solids in scene order and its occluder slot.
struct OccluderContext {
  std::span<const SceneSolid> solids;
  OccluderSlot* slot = nullptr;
};

// `region_memo` starts at 2 for every region walk; the gate keeps the region's vote in it.
inline bool sensor_is_exposed(bool /*is_roof*/, bool /*is_downward*/, const OccluderContext& /*scene*/,
                              std::uint32_t /*surfgrid_version*/, const std::array<double, 3>& /*point*/,
                              std::uint8_t& /*region_memo*/, const RegionGridView& /*view*/) {
  return true;
}

}  // namespace om::synthesis
