#pragma once
// The binary route of an interior daylight-factor request: its scene members (those holding
// meshes) packed once as one geometry frame in a one-entry archive, every other member copied as
// its bytes into the control document. Every part of a split request uploads the one archive
// and sends `daylight_part_body(control, part)` as its control.
//
// Only what the frame carries exactly is accepted: a member the route does not take yet, a mesh
// with one arm, a coordinate the frame cannot hold or a frame over the server's limits is
// refused, and the caller sends the request as JSON. Meshes are packed as given, never welded,
// and each keeps its whole entity as its properties (its arms included).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binary_geometry/geometry_artifact.h"
#include "core/result.h"
#include "json/json_document.h"
#include "site_artifacts/body_frame.h"
#include "site_artifacts/geometry_body.h"

namespace om::interior {

// The one model with a binary route.
inline constexpr std::string_view kBinaryRouteModel = "daylight-factor";

struct InteriorArtifact {
  GeometryArtifact artifact;  // archive, digests, encoding and frame length
  std::string control;
};

// The host's dict: the artifact's keys (site_artifacts/artifact_texts.h), "frame_byte_length",
// then this one.
namespace interior_artifact_keys {
inline constexpr std::string_view kControl = "control";
}  // namespace interior_artifact_keys

// How a scene member's entities hold their meshes: interior entities with their arms in
// `geometry.payload`, or body meshes with `coordinates` and `indices` of their own.
enum class MeshForm : std::uint8_t { Entity, Body };

// The whole core, in this order: the model, the request's members walked in document order
// (the first refusal met wins), the frame under the limits, the server's mesh and metadata
// limits, the control, the archive.
Result<InteriorArtifact, std::string> interior_artifact(std::string_view request_text,
                                                        std::string_view model,
                                                        const artifacts::ArtifactLimits& limits);

// One scene member's meshes in entity order, or the refusal of the first entity that fails. Ids
// borrow from `member`'s document.
Result<std::vector<artifacts::BodyMesh>, std::string> read_interior_meshes(std::string_view group,
                                                                           json::Value member,
                                                                           MeshForm form);

// A `_bin` arm: strict base64 of whole little-endian four-byte scalars, at least one.
Result<std::vector<std::uint32_t>, std::string> decode_bin_arm(std::string_view text);

}  // namespace om::interior
