#pragma once
// One read capture synthesized again: the synthesis arguments checked, the capture's prepared
// terrain applied, its buildings seated on it when the capture asks for that, the meshes read
// side by side, sensor synthesis run, and the answer shaped as the flat buffer record (with its
// layout hash) or as the legacy synthesis.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "capture/capture_document.h"
#include "capture/capture_terrain.h"
#include "core/result.h"
#include "surfgrid/surfgrid_params.h"
#include "synthesis/synthesis_output.h"
#include "terrain/terrain_sampler.h"

namespace om::capture {

// The synthesis arguments as callers pass them: the run judges the words and the ceiling.
struct CaptureSynthArgs {
  std::string mode;
  std::string mesh_cleaning = "auto";
  double grid_size = 0;
  double offset = 0;
  std::uint64_t max_sensors = 0;
  double min_coverage = 0.05;
  std::uint32_t surfgrid_version = surfgrid::SURFGRID_VERSION;
  bool partial_cells = true;
  bool emit_cell_tris = true;
};

// The seating terrain of a record prepared for captures that do not seat.
struct SeatNotPrepared {};

// The prepared terrain of a capture with a ground object, shared by a stretch of captures whose
// ground texts are byte-identical. Samplers view the meshes: the record is built in place and
// never moved (see `prepare_capture_terrain`).
struct CaptureTerrain {
  bool ground_readable = true;  // false: every other field is empty
  Result<std::optional<TerrainMesh>, std::string> mesh = std::optional<TerrainMesh>{};
  Result<std::optional<std::string>, std::string> terrain_hash = std::optional<std::string>{};
  std::variant<SeatNotPrepared, std::optional<TerrainMesh>, std::string> seat_mesh;
  Result<std::optional<terrain::TerrainSampler>, std::string> cull_sampler =
      std::optional<terrain::TerrainSampler>{};
  std::optional<terrain::TerrainSampler> seat_sampler;

  bool has_terrain() const { return mesh && mesh.value().has_value(); }
};

// Parses the ground text and builds everything a stretch needs; the seating terrain only when
// `seating`.
std::unique_ptr<CaptureTerrain> prepare_capture_terrain(std::string_view ground_text, bool seating);

struct CaptureRefused {
  std::string text;
};
struct CaptureBuffers {
  synthesis::SynthesisBuffers buffers;
  bool has_terrain = false;
};
struct CaptureLegacy {
  synthesis::ShapedSynthesis synthesis;
  std::optional<TerrainMesh> terrain;  // a copy of the capture's terrain mesh
  surfgrid::SurfgridParams params;
};
using CaptureAnswer = std::variant<CaptureRefused, CaptureBuffers, CaptureLegacy>;

// The bytes of capture i, as long as the call that asks needs them.
class CaptureBytesProvider {
 public:
  virtual std::string_view bytes(std::size_t i) const = 0;

 protected:
  ~CaptureBytesProvider() = default;
};

// `terrain` is the capture's record (none without a ground object); the provider is asked again
// for capture `index` only to word an unreadable ground.
CaptureAnswer run_capture_synthesis(const FacadeCapture& capture, const CaptureBytesProvider& provider,
                                    std::size_t index, const CaptureTerrain* terrain,
                                    const CaptureSynthArgs& args, bool legacy);

}  // namespace om::capture
