#pragma once
// A geometry frame packed for upload: a one-entry ZIP ("geometry.ombf") and its two digests.
// Frames below 262144 bytes are stored; larger ones are deflated, by the module's one pinned
// level-1 deflater unless the caller hands in its own raw DEFLATE stream of the frame (taken as
// it is). The artifact digest hashes the archive, so it follows the DEFLATE bytes; the content
// digest hashes the frame alone, so it does not.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "archive/single_entry_zip.h"
#include "core/byte_buffer.h"
#include "core/result.h"

namespace om {

inline constexpr std::uint64_t kStoreBelowBytes = 262144;
inline constexpr std::string_view kGeometryEntryName = "geometry.ombf";

struct GeometryArtifact {
  ByteBuffer archive;
  std::string artifact_digest;  // SHA-256 of the archive, lowercase hex
  std::string content_digest;   // the geometry document digest of the frame
  std::string encoding;         // "zip-store" or "zip-deflate"
  // The facts of the frame: its length before compression, then what its encoder counted (left
  // 0 by the packager of bare frames, whose callers never read them).
  std::uint64_t frame_byte_length = 0;
  std::uint64_t metadata_byte_length = 0;
  std::uint64_t mesh_count = 0;
  std::uint64_t instance_count = 0;
};

// Refuses DEFLATE bytes for a frame that is stored ("raw DEFLATE bytes are not needed"), and
// passes the ZIP writer's refusal of what would need ZIP64 through unchanged. The frame is not
// parsed: its callers have just written it. Fills `frame_byte_length` of the facts.
Result<GeometryArtifact, archive::ZipError> package_geometry_artifact(
    std::span<const std::uint8_t> frame, std::optional<std::span<const std::uint8_t>> deflated);

}  // namespace om
