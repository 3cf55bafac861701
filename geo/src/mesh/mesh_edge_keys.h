#pragma once
// The edge-key list: every use of an undirected edge by a face, sorted by edge key then face.
// A face whose corners are not pairwise distinct has no entries. Keys carry no direction, so a
// face may be re-wound after the list is built without invalidating it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace om::mesh {

// (min(a, b) << 32) | max(a, b): edges order by their smaller vertex, then their larger one.
inline std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
  return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}

struct EdgeKeyList {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> faces;  // face position in the face list, parallel to `keys`
  // Entries whose smaller vertex is v lie in [vertex_starts[v], vertex_starts[v + 1]): lookups
  // search one vertex's few entries instead of the whole list.
  std::vector<std::size_t> vertex_starts;

  std::size_t size() const { return keys.size(); }
};

// The list of `faces` (flat corner triples, every corner below `vertex_count`).
EdgeKeyList face_edge_keys(std::span<const std::uint32_t> faces, std::size_t vertex_count);

}  // namespace om::mesh
