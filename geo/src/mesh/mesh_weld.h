#pragma once
// Exact welding: vertices whose three coordinates have the same bit patterns (each zero read as
// +0.0) become one vertex, the earliest occurrence keeping its own bits. No tolerance.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "mesh/mesh_clean_error.h"

namespace om::mesh {

// Every corner below `vertex_count` (first offender in face and corner order), then a vertex
// count that a u32 index can address (at most 4294967294).
Status<MeshCleanError> check_mesh_indices(std::span<const std::uint32_t> faces,
                                          std::uint64_t vertex_count);

// The weld itself, after check_mesh_indices passed. Returns the welded positions (V' < V
// triples, in order of first appearance) and rewrites the faces, or nullopt when nothing merged
// (the faces are then untouched). A NaN or infinite coordinate fails with the first such vertex.
template <class T>
Result<std::optional<std::vector<T>>, MeshCleanError> weld_positions(
    std::span<const T> positions, std::span<std::uint32_t> faces);

// The standalone welder: the checks, then the weld.
Result<std::optional<std::vector<double>>, MeshCleanError> weld_vertices(
    std::span<const double> positions, std::span<std::uint32_t> faces);

}  // namespace om::mesh
