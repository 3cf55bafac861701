/*
 * Checks the packing of a batch, cleans each entity on its own, and repacks the results.
 * Validation comes first: both totals must fit u32 offsets, the two offset arrays must match in
 * length, start at 0, not decrease and end at their totals. A first parallel pass cleans each
 * entity into its own result slot. The slots are then read in entity order, so the lowest failing
 * entity's error is returned. Otherwise a serial prefix sum lays out the output offsets, and a
 * second parallel pass copies each entity's positions and faces into its own stretch.
 */
#include "mesh/mesh_clean_batch.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <string>

#include "core/message.h"
#include "mesh/mesh_clean.h"

namespace om::mesh {
namespace {

// Largest total that a u32 offset can hold; a batch with more vertices or triangles is refused
// before any offset is read.
constexpr std::uint64_t kOffsetLimit = 0xFFFFFFFFu;

// An empty array fails, and one holding only {0} describes zero entities. Repeats are allowed: {0,
// 2, 2, 5} with total 5 passes and gives entity 1 nothing.
bool offsets_valid(std::span<const std::uint32_t> offsets, std::uint64_t total) {
  if (offsets.empty() || offsets.front() != 0 || offsets.back() != total) return false;
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] < offsets[i - 1]) return false;
  }
  return true;
}

// Chooses the typed entry point at compile time. The face vector is moved through, so the cleaner
// works on the caller's copy.
template <class T>
Result<CleanedMesh<T>, MeshCleanError> clean_entity(std::span<const T> positions,
                                                    std::vector<std::uint32_t> faces) {
  if constexpr (std::is_same_v<T, float>) {
    return clean_mesh_f32(positions, std::move(faces));
  } else {
    return clean_mesh_f64(positions, std::move(faces));
  }
}

template <class T>
Result<CleanedBatch<T>, MeshCleanError> clean_batch(std::span<const T> positions,
                                                    std::span<const std::uint32_t> vert_offsets,
                                                    std::span<const std::uint32_t> faces,
                                                    std::span<const std::uint32_t> face_offsets,
                                                    ExecutionPolicy policy) {
  // Integer division counts whole triples only.
  const std::uint64_t vertex_total = positions.size() / 3;
  const std::uint64_t face_total = faces.size() / 3;
  if (vertex_total > kOffsetLimit) return fail(MeshCleanError::batch_total_overflow("vertex", vertex_total));
  if (face_total > kOffsetLimit) return fail(MeshCleanError::batch_total_overflow("triangle", face_total));
  // Both arrays index the same entities, so entity e's vertex range and face range must both
  // exist.
  if (vert_offsets.size() != face_offsets.size()) {
    return fail(MeshCleanError::invalid_batch_offsets("vertex and face offsets must have the same length"));
  }
  if (!offsets_valid(vert_offsets, vertex_total)) {
    return fail(MeshCleanError::invalid_batch_offsets(format_message(
        "vertex offsets must start at 0, not decrease, and end at {0}", {vertex_total})));
  }
  if (!offsets_valid(face_offsets, face_total)) {
    return fail(MeshCleanError::invalid_batch_offsets(
        format_message("face offsets must start at 0, not decrease, and end at {0}", {face_total})));
  }

  // Never underflows, because offsets_valid has already rejected an empty array.
  const std::size_t entities = vert_offsets.size() - 1;
  // One slot per entity, written only by its own task.
  std::vector<std::optional<Result<CleanedMesh<T>, MeshCleanError>>> outcomes(entities);
  // Each entity gets its own slice of positions and its own copy of its faces. Its corners count
  // from 0 within its vertices, so no rebasing is needed.
  parallel_for(policy, entities, [&](std::size_t e) {
    const std::size_t v0 = vert_offsets[e], v1 = vert_offsets[e + 1];
    const std::size_t f0 = face_offsets[e], f1 = face_offsets[e + 1];
    outcomes[e].emplace(clean_entity<T>(positions.subspan(3 * v0, 3 * (v1 - v0)),
                                        std::vector<std::uint32_t>(faces.begin() + 3 * f0,
                                                                   faces.begin() + 3 * f1)));
  });

  // The lowest failing entity decides; the others' work is discarded.
  for (auto& outcome : outcomes) {
    // Every slot was filled by the first pass. Scanning in entity order makes the lowest failing
    // entity win, whatever the thread count.
    if (!*outcome) return fail(std::move(*outcome).error());
  }
  CleanedBatch<T> out;
  out.vert_offsets.resize(entities + 1);
  out.face_offsets.resize(entities + 1);
  out.reports.resize(entities);
  out.vert_offsets[0] = 0;
  out.face_offsets[0] = 0;
  for (std::size_t e = 0; e < entities; ++e) {
    const CleanedMesh<T>& mesh = outcomes[e]->value();
    // An entity that welded nothing returned no positions, so its input vertex count stands.
    const std::size_t vertices =
        mesh.positions ? mesh.positions->size() / 3 : std::size_t{vert_offsets[e + 1] - vert_offsets[e]};
    // Cleaning only removes vertices and faces, so the totals stay within the input's.
    out.vert_offsets[e + 1] = out.vert_offsets[e] + static_cast<std::uint32_t>(vertices);
    out.face_offsets[e + 1] = out.face_offsets[e] + static_cast<std::uint32_t>(mesh.faces.size() / 3);
    out.reports[e] = mesh.report;
  }
  // Sizing after the serial prefix pass gives each entity a disjoint output stretch, so the
  // parallel copy needs no locking.
  out.positions.resize(std::size_t{out.vert_offsets[entities]} * 3);
  out.faces.resize(std::size_t{out.face_offsets[entities]} * 3);
  // Every entity copies into its own stretch of the output.
  parallel_for(policy, entities, [&](std::size_t e) {
    CleanedMesh<T>& mesh = outcomes[e]->value();
    T* to = out.positions.data() + std::size_t{out.vert_offsets[e]} * 3;
    if (mesh.positions) {
      std::copy(mesh.positions->begin(), mesh.positions->end(), to);
    } else {
      std::copy(positions.begin() + 3 * std::size_t{vert_offsets[e]},
                positions.begin() + 3 * std::size_t{vert_offsets[e + 1]}, to);
    }
    std::copy(mesh.faces.begin(), mesh.faces.end(), out.faces.data() + std::size_t{out.face_offsets[e]} * 3);
    // Frees each entity's result as soon as it has been copied.
    outcomes[e].reset();
  });
  return out;
}

}  // namespace

Result<CleanedBatch<float>, MeshCleanError> clean_batch_f32(
    std::span<const float> positions, std::span<const std::uint32_t> vert_offsets,
    std::span<const std::uint32_t> faces, std::span<const std::uint32_t> face_offsets,
    ExecutionPolicy policy) {
  return clean_batch<float>(positions, vert_offsets, faces, face_offsets, policy);
}

Result<CleanedBatch<double>, MeshCleanError> clean_batch_f64(
    std::span<const double> positions, std::span<const std::uint32_t> vert_offsets,
    std::span<const std::uint32_t> faces, std::span<const std::uint32_t> face_offsets,
    ExecutionPolicy policy) {
  return clean_batch<double>(positions, vert_offsets, faces, face_offsets, policy);
}

}  // namespace om::mesh
