#pragma once
// The scene's slot for its occluder index: empty when the scene is built, filled at most once by
// the gate on the first query that needs it, and dropped with the scene.

namespace om::synthesis {

struct OccluderSlot {};

}  // namespace om::synthesis
