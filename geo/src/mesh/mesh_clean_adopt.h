#pragma once
// Adoption: an open component that continues a component earlier in the adoption order (larger,
// or as large and closed) in the same plane across a non-manifold edge takes its orientation.

#include <cstddef>
#include <cstdint>
#include <span>

#include "mesh/mesh_edge_keys.h"
#include "mesh/mesh_geometry.h"
#include "mesh/mesh_topology.h"

namespace om::mesh {

// The components after propagation and outward turning, indexed by their position in seed-rank
// order: component k is lists[order[k]].
struct OrientedComponents {
  const FaceComponents& lists;
  std::span<const std::uint32_t> order;
  std::span<const std::uint32_t> component_of;  // per face
  std::span<const std::uint8_t> closed;         // per component
  std::span<const double> area;                 // per component

  std::span<const std::uint32_t> faces_of(std::size_t k) const { return lists[order[k]]; }
};

// Runs this long or longer are searched through faces sorted by their angle around the edge;
// shorter ones are scanned whole. Both give the same anchors; the length only trades set-up
// cost against scanning, and tests lower it to put small meshes through the sorted search.
inline constexpr std::size_t kFanFrom = 24;

// Re-winds adopting components in place and toggles their flags.
template <class T>
void adopt_open_components(const Positions<T>& positions, std::span<std::uint32_t> faces,
                           const EdgeKeyList& edges, std::span<const std::uint32_t> face_rank,
                           const OrientedComponents& components, std::span<std::uint8_t> flags,
                           std::size_t fan_from = kFanFrom);

}  // namespace om::mesh
