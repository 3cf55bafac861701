#pragma once
// The content hashes that key the service's result cache: SHA-256 over a domain-tagged,
// length-framed preimage (tag as raw ASCII, variable fields after a u64 little-endian length,
// numbers little-endian), delivered as 64 lowercase hex characters. Servers and other clients
// compute the same values independently: every byte below is part of that contract.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/word_table.h"
#include "errors/wire_error.h"
#include "hash/sha256.h"

namespace om::hash {

// The domain tags, one per digest of the family.
struct DomainTag {
  static constexpr std::string_view kEntityMesh = "om-geo/entity/mesh/v1";
  static constexpr std::string_view kEntityInstances = "om-geo/entity/instances/v1";
  static constexpr std::string_view kEntityGroundLayer = "om-geo/entity/ground-layer/v1";
  static constexpr std::string_view kTile = "om-geo/tile/v1";
  static constexpr std::string_view kLayer = "om-geo/layer/v1";
  static constexpr std::string_view kConfig = "om-geo/config/v1";
  static constexpr std::string_view kSensorLayout = "om-geo/sensor-layout/v1";
  static constexpr std::string_view kMask = "om-geo/mask/v1";
  // The only tag hashed with a trailing zero byte.
  static constexpr std::string_view kGeometryDocument{"om/geometry-document/ombf/v1\0", 29};
};

enum class ComposeLevel : std::uint8_t { Tile, Layer };
inline constexpr auto kComposeLevels = make_word_table<ComposeLevel>(
    "invalid compose level '{0}' (expected one of: {2})",
    {{ComposeLevel::Tile, "tile"}, {ComposeLevel::Layer, "layer"}});
// The level of a roll-up, or the word's refusal as a NotHashable error.
Result<ComposeLevel, WireError> parse_compose_level(std::string_view text);

// "{child} is not a 64-char lowercase-hex hash" as a NotHashable refusal ({child} quoted).
WireError malformed_hash(std::string_view text);
// "{what} is {NaN|inf|-inf}, which has no canonical byte form" as a NotHashable refusal.
WireError no_canonical_form(std::string_view what, double value);

// The mesh leaf: coordinates narrowed to binary32 (tile-local, finite, |v| < 1e5; -0.0 kept),
// indices below 2^31, hashed as the very bytes of the wire packing.
Result<Digest, WireError> entity_mesh_digest(std::span<const double> coordinates,
                                             std::span<const std::uint32_t> indices);
// The same leaf over binary32 coordinates and u32 indices already read at wire precision: the
// tile-local and index rules are checked on them, and their bytes are the packed lanes.
Result<Digest, WireError> entity_mesh_digest_lanes(std::span<const float> coordinates,
                                                   std::span<const std::uint32_t> indices);

// The same leaf over the packed wire lanes (binary32 coordinates, u32 indices, little-endian).
Digest entity_mesh_digest_packed(std::span<const std::uint8_t> coordinate_bytes,
                                 std::span<const std::uint8_t> index_bytes);

// The same leaf straight from a wire mesh's two RAW blob texts (`coordinates_bin`,
// `indices_bin`): each text is decoded in cache-sized pieces that are checked (tile-local
// coordinates, corners below the vertex count) and hashed while they are hot, with no buffer of
// the whole mesh. Nothing when the texts are not a mesh that hashes, for whatever reason: the
// caller then reads the mesh the ordinary way, which gives the refusal.
std::optional<Digest> entity_mesh_digest_blob_texts(std::string_view coordinates_bin,
                                                    std::string_view indices_bin);

// The instance leaf: values in strides of 4 f64, hashed bit for bit (-0.0 is not folded).
Result<std::string, WireError> entity_instances_digest(std::string_view template_name,
                                                       std::span<const double> values,
                                                       std::string_view registry_version);

// The roll-up: children validated in input order, sorted byte-wise, duplicates kept.
Result<std::string, WireError> compose_hashes(std::span<const std::string_view> children,
                                              ComposeLevel level);
Result<std::string, WireError> compose_hashes(const std::vector<std::string>& children,
                                              ComposeLevel level);

// The content digest of an OMBF geometry frame. Cannot fail.
std::string geometry_document_digest(std::span<const std::uint8_t> frame);

// The configuration digest over an already written canonical configuration text.
std::string config_text_digest(std::string_view canonical_text);
// The same over a text given as pieces, in order: the digest of their concatenation.
std::string config_text_digest(std::span<const std::string> pieces);

}  // namespace om::hash
