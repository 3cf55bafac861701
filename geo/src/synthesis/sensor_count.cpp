/*
 * Counts the sensors a synthesis would keep, without building them. count_surfaces parses the
 * arguments and terrain, and count_scene_surfaces reads the scene. count_scene_sensors then counts
 * each solid on its own worker. Each solid clusters its regions, charges their grid cells to a
 * shared WorkBudget, then walks every framed region with a CountSink that only tallies kept cells.
 * Once all workers finish, an exceeded budget refuses the whole count; otherwise the counts are
 * summed in solid order, ending at the first refusal or at u64 overflow.
 */
#include "synthesis/sensor_count.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "synthesis/region_walk.h"
#include "synthesis/regions.h"
#include "synthesis/synthesis_text.h"
#include "synthesis/synthesize.h"

namespace om::synthesis {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Regions of a solid are counted side by side from this many on.
constexpr std::size_t kParallelRegionsFrom = 16;
// The most sensors one building may have in a count: the largest u32, so no cap applies.
constexpr std::uint64_t kCountMaxSensors = 4294967295u;

// Clamps at the u64 maximum instead of wrapping; for example, max - 1 plus 5 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? kU64Max : s;
}

// Counts the kept cells of a walk; nothing is recorded.
class CountSink {
 public:
  bool wants_cell_tris() const { return false; }
  void origin(const std::array<double, 3>&) {}
  void keep(std::uint64_t, const std::array<double, 3>&, double, std::span<const float>) {
    // Once the count sits at the maximum, a further kept cell marks the sink saturated instead of
    // wrapping.
    if (count_ == kU64Max) saturated_ = true;
    else ++count_;
  }
  void miss(std::uint64_t) {}
  void cull(std::uint64_t) {}

  std::uint64_t count() const { return count_; }
  bool saturated() const { return saturated_; }

 private:
  std::uint64_t count_ = 0;
  bool saturated_ = false;
};

SurfgridError count_overflow() { return synthesis_refusal(SynthesisText::CountOverflow); }

// Adds up results in order: the first refusal, or a sum past u64, ends it.
Result<std::uint64_t, SurfgridError> sum_in_order(std::vector<std::optional<Result<std::uint64_t, SurfgridError>>>& parts) {
  std::uint64_t sum = 0;
  for (auto& part : parts) {
    if (!part->ok()) return fail(std::move(*part).error());
    // Parts are read in index order, so the lowest-index refusal is reported, and the sum stops at
    // the first part that would overflow.
    if (__builtin_add_overflow(sum, part->value(), &sum)) return fail(count_overflow());
  }
  return sum;
}

}  // namespace

bool charge_work_budget(WorkBudget& budget, std::uint64_t cells) {
  std::uint64_t found = budget.used.load(std::memory_order_relaxed);
  std::uint64_t after = saturating_add(found, cells);
  // On failure, compare_exchange_weak reloads found, so after is recomputed from the latest value
  // until the swap lands; spurious failures just loop.
  while (!budget.used.compare_exchange_weak(found, after, std::memory_order_relaxed)) {
    after = saturating_add(found, cells);
  }
  // Example: with limit 100, used 60 and cells 50, the new total is 110. That sets exceeded and
  // the solid is not walked. Since used only grows, every later charge is refused as well.
  if (after <= budget.limit && after != kU64Max) return true;
  budget.exceeded.store(true, std::memory_order_relaxed);
  return false;
}

Result<std::uint64_t, SurfgridError> count_region_cells(std::span<const double> vertices,
                                                        std::span<const std::uint32_t> triangles,
                                                        std::span<const std::size_t> region,
                                                        const std::optional<RegionFrame>& frame,
                                                        const OccluderContext& occluder,
                                                        const terrain::TerrainSampler* terrain,
                                                        const surfgrid::SurfgridParams& params) {
  // A region without a frame adds no cells.
  if (!frame) return std::uint64_t{0};
  const std::vector<FrameTriangle> tris = project_region(vertices, triangles, region, *frame);
  const WalkContext ctx{vertices, triangles, &params, params.grid_size, occluder, terrain};
  CountSink sink;
  walk_region(ctx, *frame, tris, sink);
  // A saturated sink means the real count passed u64, so it is refused rather than the clamped
  // value being returned.
  if (sink.saturated()) return fail(count_overflow());
  return sink.count();
}

Result<std::uint64_t, SurfgridError> count_solid_sensors(const SceneSolid& solid, const OccluderContext& occluder,
                                                         const terrain::TerrainSampler* terrain,
                                                         const surfgrid::SurfgridParams& params, double scene_min_z,
                                                         WorkBudget& budget) {
  const SolidRegions regions =
      cluster_planar_regions(solid, params.mode, params.surfgrid_version, scene_min_z, params.grid_size);
  if (budget.present) {
    // Skips charging and walking once any solid has exceeded the budget. In count_scene_sensors
    // this 0 is discarded, because an exceeded budget refuses the scene.
    if (budget.exceeded.load(std::memory_order_relaxed)) return std::uint64_t{0};
    // The whole solid's cells are charged before any region is walked, so a refused solid costs no
    // walk.
    if (!charge_work_budget(budget, solid_grid_cells(regions))) return std::uint64_t{0};
  }
  // Regions and frames are paired by index; only indices present in both are counted.
  const std::size_t pairs = std::min(regions.regions.size(), regions.frames.size());
  std::vector<std::optional<Result<std::uint64_t, SurfgridError>>> counts(pairs);
  // Solids with fewer than 16 regions are walked sequentially; from 16 on, regions are counted in
  // parallel.
  parallel_for(pairs >= kParallelRegionsFrom ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential, pairs,
               [&](std::size_t i) {
                 counts[i].emplace(count_region_cells(solid.vertices, solid.triangles, regions.regions[i],
                                                      regions.frames[i], occluder, terrain, params));
               });
  return sum_in_order(counts);
}

Status<SurfgridError> work_budget_refusal(const WorkBudget& budget, std::span<const SceneSolid> solids,
                                          surfgrid::SurfaceMode mode, std::uint32_t surfgrid_version,
                                          double scene_min_z, double grid_size) {
  // Called only after all workers finish, so exceeded is final here.
  if (!budget.present || !budget.exceeded.load(std::memory_order_relaxed)) return Ok{};
  std::vector<std::uint64_t> cells(solids.size());
  parallel_for(ExecutionPolicy::Parallel, solids.size(), [&](std::size_t i) {
    // Recounted for every solid, because used holds only the charges made before the budget ran
    // out and so depends on worker order. This total does not.
    cells[i] = solid_grid_cells(cluster_planar_regions(solids[i], mode, surfgrid_version, scene_min_z, grid_size));
  });
  std::uint64_t total = 0;
  for (const std::uint64_t c : cells) total = saturating_add(total, c);
  // A saturated total gets its own refusal instead of a number.
  if (total == kU64Max) return fail(synthesis_refusal(SynthesisText::CellsSaturated));
  return fail(SurfgridError::work_budget(total, budget.limit));
}

Result<std::uint64_t, SurfgridError> count_scene_sensors(SurfgridScene scene, const terrain::TerrainSampler* terrain,
                                                         const surfgrid::SurfgridParams& params,
                                                         std::uint64_t work_budget) {
  if (auto v = surfgrid::check_surfgrid_version(params.surfgrid_version); !v) return fail(std::move(v).error());
  WorkBudget budget;
  budget.present = true;
  budget.limit = work_budget;
  // Occluders are looked up among all scene solids, through one occluder slot shared by every
  // worker.
  const OccluderContext occluder{scene.solids, scene.occluder.get()};
  const std::size_t n = scene.solids.size();
  std::vector<std::optional<Result<std::uint64_t, SurfgridError>>> counts(n);
  parallel_for(ExecutionPolicy::Parallel, n, [&](std::size_t i) {
    counts[i].emplace(count_solid_sensors(scene.solids[i], occluder, terrain, params, scene.scene_min_z, budget));
  });
  // An exceeded budget is reported ahead of any per-solid refusal or sum.
  if (auto refused = work_budget_refusal(budget, scene.solids, params.mode, params.surfgrid_version,
                                         scene.scene_min_z, params.grid_size);
      !refused) {
    return fail(std::move(refused).error());
  }
  return sum_in_order(counts);
}

Result<std::uint64_t, SurfgridError> count_scene_surfaces(std::span<const GeometryEntry> entries,
                                                          const terrain::TerrainSampler* terrain,
                                                          const surfgrid::SurfgridParams& params,
                                                          std::uint64_t work_budget) {
  // Grid size and offset are checked before any mesh is read.
  if (auto g = check_grid_size(params.grid_size); !g) return fail(std::move(g).error());
  if (auto o = check_offset(params.offset); !o) return fail(std::move(o).error());
  auto scene = collect_scene_solids(entries, params.mesh_cleaning);
  if (!scene) return fail(std::move(scene).error());
  return count_scene_sensors(std::move(scene).value(), terrain, params, work_budget);
}

Result<terrain::TerrainSampler, SurfgridError> checked_terrain_sampler(const surfgrid::TerrainEntry& terrain) {
  // Empty lists are refused before the builder sees them; a builder failure gets the same refusal.
  if (terrain.coordinates.empty() || terrain.indices.empty()) {
    return fail(synthesis_refusal(SynthesisText::MalformedTerrain));
  }
  auto sampler = terrain::build_terrain_sampler(terrain.coordinates, terrain.indices);
  if (!sampler) return fail(synthesis_refusal(SynthesisText::MalformedTerrain));
  return std::move(*sampler);
}

Result<std::uint64_t, std::string> count_surfaces(const SynthArgsInput& in, const CountTerrainInput& terrain,
                                                  std::uint64_t work_budget) {
  // A copy with the count's own settings: the largest u32 cap, no cell triangles, and no explicit
  // version, so parsing falls back to the default.
  SynthArgsInput counted = in;
  counted.max_sensors = kCountMaxSensors;
  counted.emit_cell_tris = false;
  counted.surfgrid_version.reset();
  auto args = parse_synth_args(counted);
  if (!args) return fail(std::move(args).error());
  std::optional<terrain::TerrainSampler> sampler;
  // The terrain lists come as a pair. One without the other is refused; neither means no terrain
  // and a null sampler.
  if (terrain.coordinates.has_value() != terrain.indices.has_value()) {
    return fail(synthesis_text(SynthesisText::TerrainPair));
  }
  if (terrain.coordinates) {
    auto built = checked_terrain_sampler({*terrain.coordinates, *terrain.indices});
    if (!built) return fail(built.error().message());
    sampler.emplace(std::move(built).value());
  }
  auto count = count_scene_surfaces(args.value().entries, sampler ? &*sampler : nullptr, args.value().params,
                                    work_budget);
  // Errors leave this entry as their message text.
  if (!count) return fail(count.error().message());
  return count.value();
}

}  // namespace om::synthesis
