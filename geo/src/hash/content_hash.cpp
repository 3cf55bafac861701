#include "hash/content_hash.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/message.h"
#include "wire/mesh_blobs.h"

namespace om::hash {
namespace {

}  // namespace

Result<ComposeLevel, WireError> parse_compose_level(std::string_view text) {
  if (const auto level = kComposeLevels.find(text)) return *level;
  return fail(WireError::not_hashable(kComposeLevels.refusal_text(text)));
}

WireError malformed_hash(std::string_view text) {
  return WireError::not_hashable(format_message("{0} is not a 64-char lowercase-hex hash", {Quoted{text}}));
}

WireError no_canonical_form(std::string_view what, double value) {
  return WireError::not_hashable(
      format_message("{0} is {1}, which has no canonical byte form", {what, value}));
}

Digest entity_mesh_digest_packed(std::span<const std::uint8_t> coordinate_bytes,
                                 std::span<const std::uint8_t> index_bytes) {
  Sha256 h;
  h.update(DomainTag::kEntityMesh);
  h.update_field(coordinate_bytes);
  h.update_field(index_bytes);
  return h.finish();
}

// The very bytes of the wire packing; coordinates are checked and packed before the indices, so
// a coordinate error wins.
Result<Digest, WireError> entity_mesh_digest(std::span<const double> coordinates,
                                             std::span<const std::uint32_t> indices) {
  auto packed_coordinates = wire::pack_coordinates_f32(coordinates);
  if (!packed_coordinates) return fail(std::move(packed_coordinates).error());
  auto packed_indices = wire::pack_indices_i32(indices);
  if (!packed_indices) return fail(std::move(packed_indices).error());
  return entity_mesh_digest_packed(packed_coordinates.value(), packed_indices.value());
}

Result<Digest, WireError> entity_mesh_digest_lanes(std::span<const float> coordinates,
                                                   std::span<const std::uint32_t> indices) {
  static_assert(std::endian::native == std::endian::little, "lanes are hashed as they lie");
  if (coordinates.size() % 3 != 0) return fail(WireError::coordinates_length(coordinates.size()));
  for (const float c : coordinates) {
    if (!wire::tile_local(c)) return fail(WireError::not_tile_local(c));
  }
  for (const std::uint32_t i : indices) {
    if (i >= wire::kPortableIndexBound) return fail(WireError::index_beyond_i32(i));
  }
  return entity_mesh_digest_packed(
      {reinterpret_cast<const std::uint8_t*>(coordinates.data()), coordinates.size_bytes()},
      {reinterpret_cast<const std::uint8_t*>(indices.data()), indices.size_bytes()});
}

Result<std::string, WireError> entity_instances_digest(std::string_view template_name,
                                                       std::span<const double> values,
                                                       std::string_view registry_version) {
  if (values.size() % 4 != 0) {
    return fail(WireError::not_hashable(format_message(
        "{0} instance values is not a whole number of trees (wire stride is 4 f64: [scale_xy, "
        "scale_z, tx, ty])",
        {std::uint64_t{values.size()}})));
  }
  Sha256 h;
  h.update(DomainTag::kEntityInstances);
  h.update_field(template_name);
  h.update_field(registry_version);
  h.update_u64_le(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      return fail(WireError::not_hashable(
          format_message("instance value {0} is {1}, which has no canonical byte form",
                         {std::uint64_t{i}, values[i]})));
    }
    h.update_f64_le(values[i]);
  }
  return hex_digest(h.finish());
}

Result<std::string, WireError> compose_hashes(std::span<const std::string_view> children,
                                              ComposeLevel level) {
  for (std::string_view child : children) {
    if (!is_hash_text(child)) return fail(malformed_hash(child));
  }
  std::vector<std::string_view> sorted(children.begin(), children.end());
  std::stable_sort(sorted.begin(), sorted.end());
  Sha256 h;
  h.update(level == ComposeLevel::Tile ? DomainTag::kTile : DomainTag::kLayer);
  h.update_u64_le(sorted.size());
  for (std::string_view child : sorted) h.update(child);
  return hex_digest(h.finish());
}

Result<std::string, WireError> compose_hashes(const std::vector<std::string>& children,
                                              ComposeLevel level) {
  const std::vector<std::string_view> views(children.begin(), children.end());
  return compose_hashes(views, level);
}

std::string geometry_document_digest(std::span<const std::uint8_t> frame) {
  Sha256 h;
  h.update(DomainTag::kGeometryDocument);
  h.update_field(frame);
  return hex_digest(h.finish());
}

std::string config_text_digest(std::string_view canonical_text) {
  Sha256 h;
  h.update(DomainTag::kConfig);
  h.update_field(canonical_text);
  return hex_digest(h.finish());
}

}  // namespace om::hash
