/*
 * Cleans a float or double mesh in a fixed order: indices are checked, positions welded, faces
 * cleaned, then faces oriented with coincident faces resolved. Each step adds its counts to one
 * CleanReport. orient_cleaned_faces ranks the faces once and orients them. While orientation
 * leaves duplicates it can drop, it drops them and orients again, folding each pass's flip flags
 * into one set.
 */
#include "mesh/mesh_clean.h"

#include <algorithm>

#include "mesh/face_rank.h"
#include "mesh/mesh_clean_faces.h"
#include "mesh/mesh_clean_orient.h"
#include "mesh/mesh_edge_keys.h"
#include "mesh/mesh_weld.h"

namespace om::mesh {
namespace {

template <class T>
Result<CleanedMesh<T>, MeshCleanError> clean_mesh(std::span<const T> positions,
                                                  std::vector<std::uint32_t> faces) {
  const std::uint64_t vertex_count = positions.size() / 3;
  // Checked first, because later steps such as rank_faces index vertices through the faces.
  if (auto checked = check_mesh_indices(faces, vertex_count); !checked) {
    return fail(std::move(checked).error());
  }
  auto welded = weld_positions<T>(positions, faces);
  if (!welded) return fail(std::move(welded).error());

  CleanedMesh<T> out;
  out.positions = std::move(welded).value();
  // When welding produced no new positions, the caller's buffer is used as it is, and
  // vertices_welded comes out 0.
  const std::span<const T> live = out.positions ? std::span<const T>(*out.positions) : positions;
  out.report.vertices_welded = vertex_count - live.size() / 3;
  clean_faces<T>(live, faces, out.report);
  // Passes keep_open_winding false and resolve_coincident true, so the duplicate loop runs
  // whenever rank_faces finds coincident faces.
  const std::vector<std::uint8_t> flags = orient_cleaned_faces<T>(live, faces, false, true, out.report);
  // Each flag of 1 counts as one flipped face.
  out.report.faces_flipped = static_cast<std::uint64_t>(std::count(flags.begin(), flags.end(), 1));
  out.faces = std::move(faces);
  return out;
}

}  // namespace

template <class T>
std::vector<std::uint8_t> orient_cleaned_faces(std::span<const T> positions,
                                               std::vector<std::uint32_t>& faces,
                                               bool keep_open_winding, bool resolve_coincident,
                                               CleanReport& report) {
  const std::size_t vertex_count = positions.size() / 3;
  FaceOrder order = rank_faces<T>(positions, faces);
  std::vector<std::uint8_t> flags;
  {
    // Scoped so that the edge list is freed after the first orientation.
    const EdgeKeyList edges = face_edge_keys(faces, vertex_count);
    flags = orient_faces<T>(positions, faces, edges, order.face_rank, keep_open_winding, report);
  }
  if (!resolve_coincident || !order.coincident) return flags;
  // A further pass runs only after a pass that removed faces. The loop ends once orientation
  // leaves no new duplicates to drop.
  for (;;) {
    const std::size_t removed = drop_reoriented_duplicates(faces, order.face_rank, flags);
    if (removed == 0) break;
    report.duplicate_faces_removed += removed;
    // The shortened ranks keep their values: only their order matters.
    const EdgeKeyList edges = face_edge_keys(faces, vertex_count);
    const std::vector<std::uint8_t> again =
        orient_faces<T>(positions, faces, edges, order.face_rank, keep_open_winding, report);
    // XOR folds the passes together: a face flipped in two passes ends unflipped, since 1 ^ 1 = 0.
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] ^= again[i];
  }
  return flags;
}

template std::vector<std::uint8_t> orient_cleaned_faces<float>(std::span<const float>,
                                                               std::vector<std::uint32_t>&, bool,
                                                               bool, CleanReport&);
template std::vector<std::uint8_t> orient_cleaned_faces<double>(std::span<const double>,
                                                                std::vector<std::uint32_t>&, bool,
                                                                bool, CleanReport&);

Result<CleanedMesh<float>, MeshCleanError> clean_mesh_f32(std::span<const float> positions,
                                                          std::vector<std::uint32_t> faces) {
  return clean_mesh<float>(positions, std::move(faces));
}

Result<CleanedMesh<double>, MeshCleanError> clean_mesh_f64(std::span<const double> positions,
                                                           std::vector<std::uint32_t> faces) {
  return clean_mesh<double>(positions, std::move(faces));
}

}  // namespace om::mesh
