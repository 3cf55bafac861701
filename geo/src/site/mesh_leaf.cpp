/*
 * Computes a mesh's hash leaf and rolls a group's leaves into one hash, or orders entity indices
 * by their ids. mesh_leaf goes through the site's cell when one is given, so whichever caller
 * comes first fills it. A mesh or group that cannot be hashed yields nothing rather than an error.
 */
#include "site/mesh_leaf.h"

#include <algorithm>
#include <string_view>

#include "hash/content_hash.h"
#include "json/js_writer.h"
#include "wire/wire_mesh.h"

namespace om::site {

std::optional<hash::Digest> mesh_digest(std::span<const double> coordinates,
                                        const std::vector<std::uint32_t>* indices) {
  if (indices == nullptr) return std::nullopt;
  // Only whole vertices count. With 10 coordinates there are 3 vertices, so index 3 drops the
  // mesh.
  const std::size_t vertices = coordinates.size() / 3;
  for (std::uint32_t index : *indices) {
    if (index >= vertices) return std::nullopt;
  }
  auto digest = hash::entity_mesh_digest(coordinates, *indices);
  if (!digest) return std::nullopt;
  return digest.value();
}

std::optional<std::string> mesh_leaf(std::span<const double> coordinates,
                                     const std::vector<std::uint32_t>* indices,
                                     const MeshHashCell* cell) {
  const std::optional<hash::Digest> digest =
      cell ? cell->get([&] { return mesh_digest(coordinates, indices); })
           : mesh_digest(coordinates, indices);
  if (!digest) return std::nullopt;
  return hash::hex_digest(*digest);
}

std::optional<hash::Digest> json_mesh_digest(json::Value value) {
  // The lanes reader applies every check of the wire mesh reader (corners below the vertex
  // count included) and keeps the binary32 values the digest packs.
  auto lanes = wire::read_mesh_lanes(value);
  if (!lanes) return std::nullopt;
  auto digest = hash::entity_mesh_digest_lanes(lanes.value().coordinates(), lanes.value().indices());
  if (!digest) return std::nullopt;
  return digest.value();
}

std::optional<std::string> compose_group_hash(std::span<const std::optional<std::string>> leaves) {
  // An empty group has no hash rather than the roll-up of nothing, and one missing leaf voids the
  // whole group.
  if (leaves.empty()) return std::nullopt;
  std::vector<std::string_view> children;
  children.reserve(leaves.size());
  for (const auto& leaf : leaves) {
    if (!leaf) return std::nullopt;
    children.push_back(*leaf);
  }
  auto composed = hash::compose_hashes(children, hash::ComposeLevel::Tile);
  if (!composed) return std::nullopt;
  return std::move(composed).value();
}

void sort_mesh_ids(std::vector<std::uint64_t>& entities, const std::vector<std::string>& ids) {
  const auto before = [&](std::uint64_t a, std::uint64_t b) {
    return json::utf16_less(ids[a], ids[b]);
  };
  // Insertion moves an entry only past strictly greater ids, so equal ids keep their order,
  // matching stable_sort. Each entity must be a valid position in ids.
  if (entities.size() <= 20) {
    for (std::size_t i = 1; i < entities.size(); ++i) {
      const std::uint64_t moving = entities[i];
      std::size_t j = i;
      for (; j > 0 && before(moving, entities[j - 1]); --j) entities[j] = entities[j - 1];
      entities[j] = moving;
    }
    return;
  }
  std::stable_sort(entities.begin(), entities.end(), before);
}

}  // namespace om::site
