/*
 * Packs a body frame's bytes into a geometry artifact and copies the frame's metadata length, mesh
 * count and instance count onto it, passing on the ZIP writer's refusal unchanged.
 */
#include "site_artifacts/artifact_package.h"

namespace om::artifacts {

Result<GeometryArtifact, archive::ZipError> package_artifact(const BodyFrame& frame) {
  auto packed = package_geometry_artifact(frame.frame.span(), std::nullopt);
  if (!packed) return fail(std::move(packed).error());
  GeometryArtifact& artifact = packed.value();
  artifact.metadata_byte_length = frame.metadata_byte_length;
  artifact.mesh_count = frame.mesh_count;
  artifact.instance_count = frame.instance_count;
  return packed;
}

}  // namespace om::artifacts
