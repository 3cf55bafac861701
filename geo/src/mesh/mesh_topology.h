#pragma once
// How the triangles of one mesh meet along edges: the faces using one edge, the non-manifold
// edge count, and the partition of the faces into components linked by manifold edges (edges
// used by exactly two faces, whatever their directions).

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mesh/mesh_edge_keys.h"

namespace om::mesh {

// The faces (ascending) of the run of edge {a, b}, corners in either order; empty when no face
// uses the edge.
std::span<const std::uint32_t> edge_faces(const EdgeKeyList& list, std::uint32_t a,
                                          std::uint32_t b);

// Calls fn(begin, end) for every run of equal keys, in key order.
template <class Fn>
void for_each_edge_run(const EdgeKeyList& list, Fn&& fn) {
  const std::size_t n = list.size();
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = begin + 1;
    while (end < n && list.keys[end] == list.keys[begin]) ++end;
    fn(begin, end);
    begin = end;
  }
}

// Runs longer than 2.
std::uint64_t non_manifold_edge_count(const EdgeKeyList& list);

// Components as one flat list: component k holds faces[starts[k] .. starts[k + 1]), ascending
// as built; components ordered by their smallest face. Every face is in exactly one.
struct FaceComponents {
  std::vector<std::size_t> starts;
  std::vector<std::uint32_t> faces;

  std::size_t count() const { return starts.empty() ? 0 : starts.size() - 1; }
  std::span<std::uint32_t> operator[](std::size_t k) {
    return {faces.data() + starts[k], starts[k + 1] - starts[k]};
  }
  std::span<const std::uint32_t> operator[](std::size_t k) const {
    return {faces.data() + starts[k], starts[k + 1] - starts[k]};
  }
};

FaceComponents build_edge_topology(std::size_t face_count, const EdgeKeyList& list);

// What lies across each directed edge of each face, read in O(1) instead of searching the list:
// across[3 f + e] describes the edge from corner e to corner e + 1 of face f as wound now. A flip
// of face f must be followed by flipped(f), which keeps the slots in step with the corners.
struct FaceAdjacency {
  static constexpr std::uint32_t kBoundary = 0xFFFFFFFFu;  // used by this face only, or none
  static constexpr std::uint32_t kCrowded = 0xFFFFFFFEu;   // used by three or more faces

  std::vector<std::uint32_t> across;  // the other face of a two-face edge, else a marker

  std::uint32_t at(std::uint32_t f, int e) const { return across[3 * std::size_t{f} + static_cast<std::size_t>(e)]; }
  // Corners (c0, c1, c2) -> (c0, c2, c1) turn edge 0 into edge 2 and back; edge 1 stays.
  void flipped(std::uint32_t f) { std::swap(across[3 * std::size_t{f}], across[3 * std::size_t{f} + 2]); }
};

// `faces` as the list was built from them (a face index must stay below kCrowded).
FaceAdjacency build_face_adjacency(std::span<const std::uint32_t> faces, const EdgeKeyList& list);

}  // namespace om::mesh
