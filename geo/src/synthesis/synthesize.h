#pragma once
// The sensor layout of a whole scene: every building clustered, framed and walked on its own
// (coarsened by doubling its grid while it holds more than max_sensors sensors, at most six
// times), then joined in the scene's order; and the output switches applied to the result.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "errors/surface_errors.h"
#include "surfgrid/surfgrid_buffers.h"
#include "surfgrid/surfgrid_params.h"
#include "synthesis/region_sensors.h"
#include "synthesis/regions.h"
#include "synthesis/scene.h"

namespace om::synthesis {

// The grid frame of one region that received sensors.
struct SurfaceFrame {
  std::string key;  // "{uuid}/{n}", n counting the building's regions with sensors
  std::array<double, 3> origin{}, u_axis{}, v_axis{};
  double grid_size = 0;  // the building's final grid
  std::uint32_t nu = 1, nv = 1;
  std::vector<std::uint32_t> cells;  // nu × nv scene sensor indices, kNoSensor for none
  std::vector<float> outline;        // grid units, 6 values a triangle
};

using ShapedSynthesis = surfgrid::SurfaceSynthesis<SurfaceFrame>;

struct BuildingSensors {
  std::vector<RegionSensors> regions;  // those with sensors, in region order
  double grid_size = 0;
  std::uint64_t sensor_count = 0;
  std::uint64_t culled = 0;
};

struct RegionCellTris {
  std::vector<float> cell_tris;
  std::vector<std::uint32_t> cell_tri_counts;
};

// The synthesis before the output switches: cell areas always, cell triangles per region.
struct SceneSynthesis {
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<double, 3>> normals;
  std::vector<float> cell_area;
  std::vector<RegionCellTris> cell_tris;
  std::vector<SurfaceFrame> frames;
  std::vector<std::string> warnings;
  std::vector<std::string> entity_hashes;
  std::uint64_t culled_below_terrain = 0;
};

// Σ nu_wide × nv_wide over the framed regions, saturating at 2^64 - 1.
std::uint64_t solid_grid_cells(const SolidRegions& regions);

// The walks synthesis may make in one call: beyond this many region grid cells the cell indices
// would no longer fit their 32 bits (and the walk would be unbounded).
inline constexpr std::uint64_t kSynthesisCellBudget = 4294967295u;

BuildingSensors build_building_regions(const SceneSolid& solid, const SolidRegions& regions,
                                       double grid_size, const surfgrid::SurfgridParams& params,
                                       const OccluderContext& occluder, const terrain::TerrainSampler* terrain);

struct BuildingSynthesis {
  BuildingSensors sensors;
  std::optional<std::string> warning;  // the coarsening warning
};
// `regions` come clustered at the requested grid; coarsening frames them again.
BuildingSynthesis synthesize_building(const SceneSolid& solid, SolidRegions regions, double scene_min_z,
                                      const surfgrid::SurfgridParams& params,
                                      const OccluderContext& occluder, const terrain::TerrainSampler* terrain);

// The scene is consumed. With a terrain sampler (shared read-only by every building), sensors
// more than kClipEps below the terrain are culled and counted.
Result<SceneSynthesis, SurfgridError> synthesize_scene(SurfgridScene scene, const terrain::TerrainSampler* terrain,
                                                       const surfgrid::SurfgridParams& params);

ShapedSynthesis shape_synthesis_output(SceneSynthesis synthesis, bool partial_cells, bool emit_cell_tris);

// Solids, synthesis and switches in one call.
Result<ShapedSynthesis, SurfgridError> surfgrid_synthesize(std::span<const GeometryEntry> entries,
                                                           const surfgrid::SurfgridParams& params,
                                                           const terrain::TerrainSampler* terrain = nullptr);

}  // namespace om::synthesis
