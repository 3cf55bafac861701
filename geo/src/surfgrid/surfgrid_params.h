#pragma once
// The parameters of surface synthesis, as the layout and mask hashes read them, and the fixed
// words and ranges of those parameters, shared by synthesis, batching, capture and facade
// requests and by the hashes that name their output.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/word_table.h"
#include "errors/surface_errors.h"

namespace om::surfgrid {

// Which building surfaces synthesis covers; the wire word is also what the hashes write.
enum class SurfaceMode : std::uint8_t { Facades = 0, Roofs = 1, All = 2 };
inline constexpr auto kSurfaceModes = make_word_table<SurfaceMode>(
    "invalid mode '{0}' (expected one of: {2})",
    {{SurfaceMode::Facades, "facades"}, {SurfaceMode::Roofs, "roofs"}, {SurfaceMode::All, "all"}});

// Whether a solid is cleaned before its entity hash is taken. The stored values and the wire
// words are part of the contract.
enum class MeshCleaning : std::uint8_t {
  Auto = 0,  // the default when a request names none
  Off = 1,   // the solid keeps its authored vertices, faces and open windings
};
inline constexpr auto kMeshCleanings = make_word_table<MeshCleaning>(
    "invalid mesh-cleaning '{0}' (expected one of: {2})",
    {{MeshCleaning::Auto, "auto"}, {MeshCleaning::Off, "off"}});

// Exact, case-sensitive; the refusal is a plain-message SurfgridError.
Result<SurfaceMode, SurfgridError> parse_surface_mode(std::string_view text);
// "auto" or "off", exactly; otherwise the refusal text, which callers wrap in their own error.
Result<MeshCleaning, std::string> parse_mesh_cleaning(std::string_view text);

// The behavioural version of surface synthesis; the hashes accept a requested 5 to 7.
inline constexpr std::uint32_t SURFGRID_VERSION = 7;
inline constexpr std::uint32_t kOldestHashableSurfgridVersion = 5;

// A requested version inside the accepted range, or its refusal.
Result<std::uint32_t, SurfgridError> check_surfgrid_version(std::uint64_t version);
// A sensor ceiling that every platform reads alike (at most 2**32-1), or its refusal.
Result<std::uint32_t, SurfgridError> check_max_sensors(std::uint64_t max_sensors);

struct SurfgridParams {
  double grid_size = 0;
  double offset = 0;
  double min_coverage = 0.05;
  std::uint32_t max_sensors = 0;
  std::uint32_t surfgrid_version = SURFGRID_VERSION;
  SurfaceMode mode = SurfaceMode::Facades;
  bool partial_cells = true;
  bool emit_cell_tris = true;
  MeshCleaning mesh_cleaning = MeshCleaning::Auto;
};

}  // namespace om::surfgrid
