#pragma once
// One geometry body encoded as one schema-2 geometry frame under the service's limits, with the
// facts the caller compares against them. Only `max_total_bytes` is enforced: it bounds the
// source element count (every coordinate and index taken at its 4 bytes in the frame) before
// anything is copied, and the frame's total length; the other limits are checked to be 32-bit
// values and otherwise only carried, so that the caller can compare the facts.
//
// The encoder's order is the table's calling order: limits, the element bound, buffers reserved
// once, each mesh's indices copied into the shared index buffer and welded there in place (unless
// the body keeps its vertices), the table filled group by group, the packed buffers, the
// metadata measured, the frame written and read back. Every refusal is a text: the packer's,
// the canonical writer's (for mesh extras) and the limits' bare, the table's as the table words
// them.

#include <cstdint>
#include <string>

#include "core/raw_buffer.h"
#include "core/result.h"
#include "site_artifacts/geometry_body.h"

namespace om::artifacts {

struct ArtifactLimits {
  std::uint64_t max_total_bytes = 0;     // at most 4294967295
  std::uint64_t max_meshes = 0;          // at most 4294967295; checked, not compared
  std::uint64_t max_instances = 0;       // at most 4294967295; checked, not compared
  std::uint32_t max_metadata_bytes = 0;  // carried for the caller
};

struct BodyFrame {
  RawBuffer frame;
  std::uint64_t metadata_byte_length = 0;  // equals the frame header's metadata length
  std::uint64_t mesh_count = 0;            // meshes over all mesh groups
  std::uint64_t instance_count = 0;        // ids over all instance groups
};

// The limits refused in order, by their names in messages: maxTotalBytes, maxMeshes,
// maxInstances.
Status<std::string> check_artifact_limits(const ArtifactLimits& limits);

// `preserve_shape` false writes integral floats of mesh extras and source entries (below 2^53)
// as integers; true keeps their float form. The body is not changed.
Result<BodyFrame, std::string> encode_body_frame(const GeometryBody& body,
                                                 const ArtifactLimits& limits,
                                                 bool preserve_shape);

}  // namespace om::artifacts
