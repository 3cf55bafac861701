#pragma once
// The scene's slot for its occluder index: empty when the scene is built, filled at most once by
// the gate on the first query that needs it, and dropped with the scene.

#include <memory>
#include <mutex>

namespace om::synthesis {

struct OccluderIndex;

struct OccluderSlot {
  OccluderSlot();
  ~OccluderSlot();
  OccluderSlot(const OccluderSlot&) = delete;
  OccluderSlot& operator=(const OccluderSlot&) = delete;

  std::once_flag once;
  std::unique_ptr<OccluderIndex> index;
};

}  // namespace om::synthesis
