#pragma once
// Every refusal text of the geometry artifact road (body writer and reader, encoder, tile
// artifacts, the module entry) and the keys of the host's artifact dict. The road's functions
// return their refusals as texts, since their callers prefix them ("tile {id}: ...") or raise
// them unchanged; the texts are written only from these rows.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error_table.h"
#include "core/message.h"

namespace om::artifacts {

enum class ArtifactTextKind : std::uint8_t {
  MeshNotObject,
  MeshCoordinates,
  MeshIndices,
  MemberNotPackable,
  GroupNotObject,
  VegetationNotObject,
  GroundMaterialsNotObject,
  InstancesNotObject,
  InstancesInvalid,
  InstanceGroupNotObject,
  InstanceGroupInvalid,
  InstanceByteLength,
  NormalsWithoutPoints,
  TooManySensorPoints,
  NotTriples,
  NotTriple,
  NotNumber,
  NotFinite,
  LimitNotU32,
  ElementCount,
  NoGroups,
  GroundCap,
  Tile,
  ArtifactsTooLarge,
  BodyNotObject,
  DeflaterNeedsShape,
  Count,
};

// Filled from {text 0, text 1, count 2, count 3}: the group or name, the id or key, and two
// numbers; a row shows the ones it names.
inline constexpr ErrorRow<ArtifactTextKind> kArtifactTexts[] = {
    {ArtifactTextKind::MeshNotObject, "mesh {1} must be an object"},
    {ArtifactTextKind::MeshCoordinates, "{0} mesh {1} coordinates must contain finite numbers"},
    {ArtifactTextKind::MeshIndices, "{0} mesh {1} indices must contain uint32 integers"},
    {ArtifactTextKind::MemberNotPackable,
     "{0} mesh {1} has no readable coordinates and indices to pack"},
    {ArtifactTextKind::GroupNotObject, "geometry group {0} must be an object"},
    {ArtifactTextKind::VegetationNotObject, "vegetation must be an object"},
    {ArtifactTextKind::GroundMaterialsNotObject, "ground-materials must be an object"},
    {ArtifactTextKind::InstancesNotObject, "vegetation-instances must be an object"},
    {ArtifactTextKind::InstancesInvalid, "vegetation-instances is invalid"},
    {ArtifactTextKind::InstanceGroupNotObject, "vegetation instance group must be an object"},
    {ArtifactTextKind::InstanceGroupInvalid, "vegetation instance group is invalid"},
    {ArtifactTextKind::InstanceByteLength, "vegetation instance count or byte length is invalid"},
    {ArtifactTextKind::NormalsWithoutPoints, "sensor-normals requires sensor-points"},
    {ArtifactTextKind::TooManySensorPoints,
     "sensor-points length {2} exceeds the maximum of {3}"},
    {ArtifactTextKind::NotTriples, "{0} must be an array of [x, y, z] triples"},
    {ArtifactTextKind::NotTriple, "{0}[{2}] must be a [x, y, z] triple"},
    {ArtifactTextKind::NotNumber, "{0}[{2}][{3}] must be a number"},
    {ArtifactTextKind::NotFinite, "{0}[{2}][{3}] must be finite"},
    {ArtifactTextKind::LimitNotU32, "{0} must be a non-negative uint32 integer"},
    {ArtifactTextKind::ElementCount, "geometry source element count exceeds its limit"},
    {ArtifactTextKind::NoGroups, "geometry document has no supported geometry groups"},
    {ArtifactTextKind::GroundCap, "ground_geometry has {2} triangles, exceeding the {3} cap"},
    {ArtifactTextKind::Tile, "tile {0}: {1}"},
    {ArtifactTextKind::ArtifactsTooLarge, "the site's artifacts exceed 4 GiB"},
    {ArtifactTextKind::BodyNotObject, "body must be a JSON object"},
    {ArtifactTextKind::DeflaterNeedsShape, "deflater requires preserve_body_shape"},
};

inline std::string artifact_text(ArtifactTextKind kind, std::string_view first = {},
                                 std::string_view second = {}, std::uint64_t a = 0,
                                 std::uint64_t b = 0) {
  return format_message(row_text<kArtifactTexts>(kind), {first, second, a, b});
}

// "tile {id}: {message}": a tile's refusal as `Site.artifacts` reports it.
inline std::string tile_refusal(std::string_view tile_id, std::string_view message) {
  return artifact_text(ArtifactTextKind::Tile, tile_id, message);
}

// The host's artifact dict, keys in this order; the last five only with the shape-preserving
// encoding.
namespace artifact_keys {
inline constexpr std::string_view kArchive = "archive";
inline constexpr std::string_view kArtifactDigest = "artifact_digest";
inline constexpr std::string_view kContentDigest = "content_digest";
inline constexpr std::string_view kEncoding = "encoding";
inline constexpr std::string_view kFrame = "frame";
inline constexpr std::string_view kFrameByteLength = "frame_byte_length";
inline constexpr std::string_view kMetadataByteLength = "metadata_byte_length";
inline constexpr std::string_view kMeshCount = "mesh_count";
inline constexpr std::string_view kInstanceCount = "instance_count";
}  // namespace artifact_keys

}  // namespace om::artifacts
