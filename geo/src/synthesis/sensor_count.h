#pragma once
// Counting the sensors a synthesis would retain, at the requested grid and without building any
// output: the same region walk (instantiated with a counting sink), the same gate and terrain
// cull, no coarsening. The count walks only as many region grid cells as its work budget allows:
// each solid charges its cells before it is walked, so an oversized scene stops early and is
// refused with the scene's whole total, whatever order the workers charged in.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/result.h"
#include "errors/surface_errors.h"
#include "surfgrid/surfgrid_params.h"
#include "surfgrid/terrain_entry.h"
#include "synthesis/occluder.h"
#include "synthesis/region_frame.h"
#include "synthesis/scene.h"
#include "synthesis/synth_args.h"
#include "terrain/terrain_sampler.h"

namespace om::synthesis {

// The limit on region grid cells for one count, shared by all its workers.
struct WorkBudget {
  bool present = false;
  std::uint64_t limit = 0;
  std::atomic<std::uint64_t> used{0};   // changed only by compare-exchange, saturating
  std::atomic<bool> exceeded{false};    // set once a charge went past the limit; never cleared
};

// Raises `used` by `cells` (saturating); true when the charging solid may be walked. A charge
// past the limit, or one that saturates, sets `exceeded`.
bool charge_work_budget(WorkBudget& budget, std::uint64_t cells);

// The counting twin of build_region_sensors, at the parameters' grid size.
Result<std::uint64_t, SurfgridError> count_region_cells(std::span<const double> vertices,
                                                        std::span<const std::uint32_t> triangles,
                                                        std::span<const std::size_t> region,
                                                        const std::optional<RegionFrame>& frame,
                                                        const OccluderContext& occluder,
                                                        const terrain::TerrainSampler* terrain,
                                                        const surfgrid::SurfgridParams& params);

Result<std::uint64_t, SurfgridError> count_solid_sensors(const SceneSolid& solid, const OccluderContext& occluder,
                                                         const terrain::TerrainSampler* terrain,
                                                         const surfgrid::SurfgridParams& params, double scene_min_z,
                                                         WorkBudget& budget);

// Nothing unless the budget was exceeded; then the scene's region grid cells, counted afresh.
Status<SurfgridError> work_budget_refusal(const WorkBudget& budget, std::span<const SceneSolid> solids,
                                          surfgrid::SurfaceMode mode, std::uint32_t surfgrid_version,
                                          double scene_min_z, double grid_size);

// The scene is consumed (its occluder index with it).
Result<std::uint64_t, SurfgridError> count_scene_sensors(SurfgridScene scene, const terrain::TerrainSampler* terrain,
                                                         const surfgrid::SurfgridParams& params,
                                                         std::uint64_t work_budget);

Result<std::uint64_t, SurfgridError> count_scene_surfaces(std::span<const GeometryEntry> entries,
                                                          const terrain::TerrainSampler* terrain,
                                                          const surfgrid::SurfgridParams& params,
                                                          std::uint64_t work_budget);

// The sampler of a terrain given to a synthesis entry: both lists non-empty and well formed.
Result<terrain::TerrainSampler, SurfgridError> checked_terrain_sampler(const surfgrid::TerrainEntry& terrain);

// The count entry short of the host objects; the terrain lists are the call's own copies.
struct CountTerrainInput {
  std::optional<std::span<const double>> coordinates;
  std::optional<std::span<const std::uint32_t>> indices;
};
Result<std::uint64_t, std::string> count_surfaces(const SynthArgsInput& in, const CountTerrainInput& terrain,
                                                  std::uint64_t work_budget);

}  // namespace om::synthesis
