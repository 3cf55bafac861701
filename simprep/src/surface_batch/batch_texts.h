#pragma once
// The texts of surface batching that are not `ExactBatchError` variants of their own: the exact
// policy's refusals, the facade planner's refusals and the shape refusals of a tile's member
// meshes. One table, so that no caller (the host wrappers included) spells any of them.

#include <cstdint>
#include <string>
#include <string_view>

namespace om::surface_batch {

enum class BatchText : std::uint8_t {
  CapRange,             // a per-job cap the exact policy cannot take
  TargetZero,           // the exact batching's own guard on its target
  SeedBudget,           // the exact batching's own guard on its seed budget
  DuplicateIds,         // seed estimates naming one building twice
  NegativeEstimate,     // a seed estimate below zero or NaN
  GeometryRead,         // a building's mesh that does not read: id, the reader's text
  MalformedTerrain,     // the terrain of an exact plan that no sampler takes
  FacadeRange,          // a facade tile range outside the site
  LegacyCap,            // a per-job cap under the legacy policy
  SavedElsewhere,       // a saved batch handed to another tile
  SavedMembership,      // saved batches that do not cover exactly the active buildings
  NoReadableIndices,    // a member whose indices the site could not read
  IndexOutOfRange,      // a member's corner past its positions
  PreparedTerrain,      // a tile's terrain that no sampler takes
  IndicesRemainder,     // a ray-tracing building's flat indices not in whole triangles
  IndicesNotArray,      // a ray-tracing building's indices of another JSON type
  Count,
};

struct BatchTextArgs {
  std::string_view text = {};   // an id, a key or a passed-on text
  std::string_view inner = {};  // a passed-on refusal
  double value = 0;        // a caller's number
  std::uint64_t a = 0, b = 0, c = 0;
};

std::string batch_text(BatchText kind, const BatchTextArgs& args = {});

}  // namespace om::surface_batch
