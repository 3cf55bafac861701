#pragma once
// An encoded body's uploadable artifact: the frame packed with the kernel's own DEFLATE (stored
// below 262144 bytes), its two digests, and the frame's four facts.
//
// Packing does not fail for any frame the encoder writes today, but an entry past the ZIP's
// 32-bit fields (a frame near 4 GiB whose DEFLATE grows) cannot be written without ZIP64: the
// writer's refusal is passed on instead of a corrupt archive.

#include "archive/single_entry_zip.h"
#include "binary_geometry/geometry_artifact.h"
#include "core/result.h"
#include "site_artifacts/body_frame.h"

namespace om::artifacts {

Result<GeometryArtifact, archive::ZipError> package_artifact(const BodyFrame& frame);

}  // namespace om::artifacts
