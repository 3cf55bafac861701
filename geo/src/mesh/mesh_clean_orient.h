#pragma once
// The orientation pass: within every edge-connected component neighbouring faces are made to run
// their shared manifold edges in opposite directions (the winding covering more authored area
// wins), closed components are turned outward (positive enclosed volume), and open components
// that continue a larger or closed one in its plane across a non-manifold edge adopt its
// orientation. Faces are re-wound in place; the result holds one flag per face, 1 when its
// winding is now the reverse of its winding on entry.

#include <cstdint>
#include <span>
#include <vector>

#include "mesh/clean_report.h"
#include "mesh/mesh_edge_keys.h"

namespace om::mesh {

// `edges` is the edge-key list of `faces`; `face_rank` holds at least one distinct rank per face.
// Sets `non_manifold_edges`, `closed_components` and `open_components` of the report afresh.
// With `keep_open_winding`, open components keep their authored winding and nothing is adopted.
template <class T>
std::vector<std::uint8_t> orient_faces(std::span<const T> positions, std::span<std::uint32_t> faces,
                                       const EdgeKeyList& edges,
                                       std::span<const std::uint32_t> face_rank,
                                       bool keep_open_winding, CleanReport& report);

inline std::vector<std::uint8_t> orient_mesh_f32(std::span<const float> positions,
                                                 std::span<std::uint32_t> faces,
                                                 const EdgeKeyList& edges,
                                                 std::span<const std::uint32_t> face_rank,
                                                 CleanReport& report) {
  return orient_faces<float>(positions, faces, edges, face_rank, false, report);
}
inline std::vector<std::uint8_t> orient_mesh_f64(std::span<const double> positions,
                                                 std::span<std::uint32_t> faces,
                                                 const EdgeKeyList& edges,
                                                 std::span<const std::uint32_t> face_rank,
                                                 CleanReport& report) {
  return orient_faces<double>(positions, faces, edges, face_rank, false, report);
}
inline std::vector<std::uint8_t> orient_solid(std::span<const double> positions,
                                              std::span<std::uint32_t> faces,
                                              const EdgeKeyList& edges,
                                              std::span<const std::uint32_t> face_rank,
                                              bool keep_open_winding, CleanReport& report) {
  return orient_faces<double>(positions, faces, edges, face_rank, keep_open_winding, report);
}

}  // namespace om::mesh
