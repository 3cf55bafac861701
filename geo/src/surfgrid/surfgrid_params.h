#pragma once
// The parameters of surface synthesis, as the layout and mask hashes read them, and the surface
// mode shared by synthesis, batching, capture and facade requests.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "errors/surface_errors.h"
#include "mesh/mesh_cleaning.h"

namespace om::surfgrid {

// Which building surfaces synthesis covers; the wire word is also what the hashes write.
enum class SurfaceMode : std::uint8_t { Facades = 0, Roofs = 1, All = 2 };
inline constexpr std::array<std::string_view, 3> kSurfaceModeWords = {"facades", "roofs", "all"};

inline std::string_view surface_mode_word(SurfaceMode m) {
  return kSurfaceModeWords[static_cast<std::size_t>(m)];
}

// Exact, case-sensitive.
Result<SurfaceMode, SurfgridError> parse_surface_mode(std::string_view text);

// The behavioural version of surface synthesis; the hashes accept a requested 5 to 7.
inline constexpr std::uint32_t SURFGRID_VERSION = 7;
inline constexpr std::uint32_t kOldestHashableSurfgridVersion = 5;

struct SurfgridParams {
  double grid_size = 0;
  double offset = 0;
  double min_coverage = 0.05;
  std::uint32_t max_sensors = 0;
  std::uint32_t surfgrid_version = SURFGRID_VERSION;
  SurfaceMode mode = SurfaceMode::Facades;
  bool partial_cells = true;
  bool emit_cell_tris = true;
  mesh::MeshCleaning mesh_cleaning = mesh::MeshCleaning::Auto;
};

inline std::string_view mesh_cleaning_word(mesh::MeshCleaning c) {
  return c == mesh::MeshCleaning::Off ? "off" : "auto";
}

}  // namespace om::surfgrid
