#pragma once
// One mesh, cleaned: weld bit-identical positions, drop degenerate and exact duplicate faces,
// make the winding consistent per edge-connected component (the authored majority wins), turn
// closed components outward, and count what each step did.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "core/word_table.h"
#include "mesh/clean_report.h"
#include "mesh/mesh_clean_error.h"

namespace om::mesh {

// The coordinate type of a cleaning call's position bytes.
enum class CoordinateDtype : std::uint8_t { F32, F64 };
inline constexpr auto kCoordinateDtypes = make_word_table<CoordinateDtype>(
    "dtype must be {3}, got {1}", {{CoordinateDtype::F32, "f32"}, {CoordinateDtype::F64, "f64"}});

template <class T>
struct CleanedMesh {
  std::vector<std::uint32_t> faces;  // survivors in input order, re-wound
  // The welded positions; nullopt when welding merged nothing and the input positions stand.
  std::optional<std::vector<T>> positions;
  CleanReport report;
};

// `positions` holds x y z per vertex; `faces` is the caller's face list taken as the working
// copy (pass a copy to keep the original).
Result<CleanedMesh<float>, MeshCleanError> clean_mesh_f32(std::span<const float> positions,
                                                          std::vector<std::uint32_t> faces);
Result<CleanedMesh<double>, MeshCleanError> clean_mesh_f64(std::span<const double> positions,
                                                           std::vector<std::uint32_t> faces);

// The orientation stage shared with solid cleaning, on welded (or deliberately unwelded) faces:
// face ranks, edge keys, the orientation pass, then, when `resolve_coincident` and some faces
// span the same vertex ranks, the loop that drops faces the orientation made equal and orients
// the rest again. Returns the accumulated flip flags of the surviving faces.
template <class T>
std::vector<std::uint8_t> orient_cleaned_faces(std::span<const T> positions,
                                               std::vector<std::uint32_t>& faces,
                                               bool keep_open_winding, bool resolve_coincident,
                                               CleanReport& report);

}  // namespace om::mesh
