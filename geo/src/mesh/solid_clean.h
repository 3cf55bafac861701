#pragma once
// The solids of surface synthesis: each is checked for tile-local coordinates and valid corners,
// then cleaned under the mesh-cleaning switch. Unlike the mesh pipeline, a solid without faces
// is left out, `Off` keeps its vertices, faces and open windings as authored, and errors carry
// the solid's id.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace om::mesh {

struct SolidCleanError {
  std::string id;
  std::string text;

  const std::string& message() const { return text; }
};

struct SolidCleanCounts {
  std::uint64_t vertices_welded = 0;
  std::uint64_t degenerate_faces_removed = 0;
  std::uint64_t duplicate_faces_removed = 0;
  std::uint64_t faces_flipped = 0;  // this variant never reports flips
  std::uint64_t closed_components = 0;
  std::uint64_t open_components = 0;

  friend bool operator==(const SolidCleanCounts&, const SolidCleanCounts&) = default;
};

struct CleanedSolid {
  std::string id;
  // The entity mesh hash (64 lowercase hex) over the welded solid, whatever the switch says.
  std::string entity_hash;
  std::vector<std::uint32_t> faces;
  SolidCleanCounts counts;
  std::vector<double> positions;  // welded, or as given when nothing welded or cleaning is off
};

// Every coordinate narrowed to f32 must be finite and below 100000 in magnitude (the refusal
// names the f64 value); then every corner must be below the vertex count.
Status<SolidCleanError> check_solid_tile_local(std::string_view id, std::span<const double> positions,
                                               std::span<const std::uint32_t> faces);

// nullopt when the solid has no faces (it is to be left out of the scene, and is not hashed).
Result<std::optional<CleanedSolid>, SolidCleanError> clean_solid(std::string id,
                                                                 std::vector<double> positions,
                                                                 std::vector<std::uint32_t> faces,
                                                                 bool cleaning_off);

}  // namespace om::mesh
