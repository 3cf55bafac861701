#pragma once
// Many meshes (entities) packed in one buffer set, each cleaned on its own. Entities run in
// parallel and are joined in entity order, so the output never depends on the thread count.

#include <cstdint>
#include <span>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "mesh/clean_report.h"
#include "mesh/mesh_clean_error.h"

namespace om::mesh {

// The packed form, input and output alike: entity e owns vertices
// vert_offsets[e] .. vert_offsets[e + 1] - 1 and faces face_offsets[e] .. face_offsets[e + 1] - 1
// (offsets count triples); every entity's corners count from 0 within its own vertices.
template <class T>
struct CleanedBatch {
  std::vector<T> positions;
  std::vector<std::uint32_t> vert_offsets;
  std::vector<std::uint32_t> faces;
  std::vector<std::uint32_t> face_offsets;
  std::vector<CleanReport> reports;
};

// Checks the packing, cleans every entity, and returns the batch or the error of the
// lowest-numbered entity that failed.
Result<CleanedBatch<float>, MeshCleanError> clean_batch_f32(
    std::span<const float> positions, std::span<const std::uint32_t> vert_offsets,
    std::span<const std::uint32_t> faces, std::span<const std::uint32_t> face_offsets,
    ExecutionPolicy policy);
Result<CleanedBatch<double>, MeshCleanError> clean_batch_f64(
    std::span<const double> positions, std::span<const std::uint32_t> vert_offsets,
    std::span<const std::uint32_t> faces, std::span<const std::uint32_t> face_offsets,
    ExecutionPolicy policy);

}  // namespace om::mesh
