/*
 * Computes one geometry group's hash from its wire JSON, choosing the method by the group's hash
 * kind in the group table. Mesh-leaf groups digest each mesh into a leaf. Instance groups decode
 * each template's base64 block and digest it together with the registry version. Ground-layer
 * groups go to `hash::ground_layer_hash`. Leaves are rolled up at tile level in the order they are
 * read, so reordering members or templates changes the hash.
 */
#include "binary_geometry/geometry_group_hash.h"

#include <cstring>
#include <vector>

#include "base64/base64.h"
#include "binary_geometry/geometry_groups.h"
#include "core/message.h"
#include "hash/content_hash.h"
#include "hash/ground_layer_hash.h"
#include "json/json_record.h"
#include "wire/wire_mesh.h"

namespace om {

// One template's instances: its ids and a base64 block of 32 bytes (four f64 values) per id.
struct VegetationInstanceGroup {
  std::string template_name;
  std::vector<std::string> ids;
  std::string instances_bin;
};

struct VegetationInstances {
  std::string registry_version;
  std::vector<VegetationInstanceGroup> groups;
};

}  // namespace om

// Maps the JSON keys "template", "ids" and "instances_bin" onto the struct for `json::read_typed`.
template <>
struct om::json::Record<om::VegetationInstanceGroup> : om::json::RecordDefaults {
  using T = om::VegetationInstanceGroup;
  static constexpr std::string_view name = "VegetationInstanceGroup";
  static constexpr auto fields = std::tuple{json::field("template", &T::template_name),
                                            json::field("ids", &T::ids),
                                            json::field("instances_bin", &T::instances_bin)};
};

template <>
struct om::json::Record<om::VegetationInstances> : om::json::RecordDefaults {
  using T = om::VegetationInstances;
  static constexpr std::string_view name = "VegetationInstances";
  // The JSON key is hyphenated, unlike the member name.
  static constexpr auto fields = std::tuple{json::field("registry-version", &T::registry_version),
                                            json::field("groups", &T::groups)};
};

namespace om {
namespace {

// Requires an object and yields one leaf per member, in member order, so an empty object composes
// zero leaves.
Result<std::string, WireError> mesh_leaf_group(std::string_view group, json::Value document) {
  if (!document.is_object()) {
    return fail(WireError::not_hashable(
        format_message("{0} is not a JSON object keyed by mesh id", {group})));
  }
  std::vector<std::string> leaves;
  leaves.reserve(document.size());
  for (json::Member m : document.members()) {
    // A mesh of two blobs is hashed as it is decoded; when it does not hash, reading it whole
    // below gives the refusal.
    if (const auto blobs = wire::mesh_blob_texts(m.value)) {
      if (const auto leaf =
              hash::entity_mesh_digest_blob_texts(blobs->coordinates_bin, blobs->indices_bin)) {
        leaves.push_back(hash::hex_digest(*leaf));
        continue;
      }
    }
    // Read at wire precision and hashed as lanes: widening to f64 and narrowing back for the leaf
    // would give the very same bytes.
    auto mesh = wire::read_mesh_lanes(m.value);
    if (!mesh) {
      return fail(WireError::not_hashable(format_message(
          "{0} mesh {1}: {2}", {group, Quoted{m.key}, std::string_view(mesh.error())})));
    }
    // A digest failure is passed through unchanged rather than wrapped with the group and mesh
    // names.
    auto leaf = hash::entity_mesh_digest_lanes(mesh.value().coordinates(), mesh.value().indices());
    if (!leaf) return fail(std::move(leaf).error());
    leaves.push_back(hash::hex_digest(leaf.value()));
  }
  return hash::compose_hashes(leaves, hash::ComposeLevel::Tile);
}

Result<std::string, WireError> instances_group(std::string_view group, json::Value document) {
  // The typed read works on the raw text, so a shape error names the wire field that failed.
  auto read = json::read_typed<VegetationInstances>(document.raw());
  if (!read) {
    return fail(WireError::not_hashable(format_message(
        "{0} has invalid wire shape: {1}", {group, read.error().text()})));
  }
  const VegetationInstances& instances = read.value();
  std::vector<std::string> leaves;
  leaves.reserve(instances.groups.size());
  // Both buffers are reused across templates to avoid reallocating for each one.
  std::vector<std::uint8_t> bytes;
  std::vector<double> values;
  for (const VegetationInstanceGroup& g : instances.groups) {
    // For example, 3 ids give an expected length of 96 bytes.
    const std::uint64_t expected = 32 * std::uint64_t{g.ids.size()};
    // The size is known from the text alone: an oversized blob is refused before decoding.
    auto size = base64::decoded_size(g.instances_bin);
    if (!size) return fail(WireError::invalid_base64(size.error().message()));
    // Only oversize is caught here. A block that decodes shorter than expected is caught after
    // decoding.
    if (size.value() > expected) return fail(WireError::decoded_too_large(size.value(), expected));
    bytes.resize(size.value());
    if (auto decoded = base64::decode_into(g.instances_bin, bytes.data()); !decoded) {
      return fail(WireError::invalid_base64(decoded.error().message()));
    }
    // For example, 3 ids with 64 decoded bytes give "instances_bin length 64 != 32 * 3 ids".
    if (bytes.size() != expected) {
      return fail(WireError::not_hashable(format_message(
          "{0} template {1}: instances_bin length {2} != 32 * {3} ids",
          {group, Quoted{g.template_name}, std::uint64_t{bytes.size()}, std::uint64_t{g.ids.size()}})));
    }
    // The length equals 32·n at this point, so it divides evenly by 8. The bytes are reinterpreted
    // as doubles in host byte order.
    values.resize(bytes.size() / 8);
    // Skipped when there are no ids, so memcpy never sees empty buffers.
    if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
    auto leaf = hash::entity_instances_digest(g.template_name, values, instances.registry_version);
    if (!leaf) return fail(std::move(leaf).error());
    leaves.push_back(std::move(leaf).value());
  }
  return hash::compose_hashes(leaves, hash::ComposeLevel::Tile);
}

}  // namespace

// An unknown group name is refused. A group of kind None returns nullopt without reading the
// document.
Result<std::optional<std::string>, WireError> geometry_group_hash_core(std::string_view group,
                                                                       json::Value document) {
  const GeometryGroup* g = find_geometry_group(group);
  if (!g) {
    return fail(WireError::not_hashable(
        format_message("unknown geometry group {0}", {Quoted{group}})));
  }
  // Every enumerator either overwrites this or returns, so the empty string is never the result.
  Result<std::string, WireError> digest = std::string();
  switch (g->hashed) {
    case GroupHashKind::None:
      return std::optional<std::string>{};
    case GroupHashKind::GroundLayer:
      digest = hash::ground_layer_hash(document);
      break;
    case GroupHashKind::MeshLeaf:
      digest = mesh_leaf_group(group, document);
      break;
    case GroupHashKind::Instances:
      digest = instances_group(group, document);
      break;
  }
  if (!digest) return fail(std::move(digest).error());
  return std::optional<std::string>{std::move(digest).value()};
}

}  // namespace om
