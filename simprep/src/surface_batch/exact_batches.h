#pragma once
// Exact retained-sensor batching: seed batches from the cheap area estimates, every batch counted
// as one whole scene, batches that do not fit halved, a building that can never fit refused, and
// buildings that retain nothing attached to a nearby batch. Every returned batch carries the exact
// count of its buildings together: the plan is verified, not estimated.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "errors/surface_errors.h"
#include "surface_batch/batch_meshes.h"
#include "surfgrid/surfgrid_params.h"
#include "synthesis/synth_args.h"
#include "terrain/terrain_sampler.h"

namespace om::surface_batch {

// The largest accepted per-job cap, and the target when none is given.
inline constexpr std::uint64_t EXACT_MAX_SENSORS_PER_JOB = 250000;
// The double nearest 0.9 * 2^18: the seed estimate budget that goes with the target 250000.
inline constexpr double EXACT_SEED_BUDGET = 235929.6;

struct ExactSurfaceBatch {
  std::vector<std::string> building_ids;  // ascending by id bytes
  std::uint64_t sensor_count = 0;         // 1 ..= target
};

struct ExactPolicy {
  std::uint64_t target = EXACT_MAX_SENSORS_PER_JOB;
  double seed_budget = EXACT_SEED_BUDGET;
};

// No cap: the defaults. A cap must be finite, whole and within 1 ..= 250000; its seed budget is
// (cap / 250000) * 235929.6, dividing first.
Result<ExactPolicy, ExactBatchError> exact_batch_policy(std::optional<double> max_sensors_per_job);

// One entry of the split list: a batch with its exact count, or one building that counts 0 alone.
struct SplitEntry {
  bool empty = false;
  std::vector<std::string_view> ids;  // Empty: exactly one
  std::uint64_t count = 0;
};

// The count seam: the real one reads a `BatchCountContext`; a test may stand in its own.
using BatchCounter = std::function<Result<BatchCount, std::string>(std::span<const std::string_view>)>;

// Checks only: duplicate ids first, then an estimate that is negative or NaN.
Status<ExactBatchError> sorted_batch_estimates(std::span<const SeedEstimate> estimates);
// Runs of consecutive ids in byte order whose estimated sums stay within the seed budget.
std::vector<std::vector<std::string_view>> greedy_exact_batches(std::span<const SeedEstimate> estimates,
                                                                double seed_budget);
// Counts `ids` (non-empty) and, while a list does not fit, its first half whole and then its
// second half; appends the pieces depth first.
Status<ExactBatchError> split_exact_batch(std::span<const std::string_view> ids, std::uint64_t target,
                                          const BatchCounter& count, std::vector<SplitEntry>& split);
// The split list's batches in order, each empty building taken by the nearest batch that still
// fits with it (the earlier of two equally near).
Result<std::vector<ExactSurfaceBatch>, ExactBatchError> place_empty_buildings(std::vector<SplitEntry> split,
                                                                            std::uint64_t target,
                                                                            const BatchCounter& count);

// The steps after preparing: guards, seeds, splitting, placing.
Result<std::vector<ExactSurfaceBatch>, ExactBatchError> plan_counted_batches(std::span<const SeedEstimate> estimates,
                                                                           const ExactPolicy& policy,
                                                                           const BatchCounter& count);

// Meshes already read (the facade planner's own); the terrain and parameters are borrowed.
Result<std::vector<ExactSurfaceBatch>, ExactBatchError> exact_sensor_batches(
    std::vector<BatchMesh> meshes, const surfgrid::SurfgridParams& params, const terrain::TerrainSampler* terrain,
    bool auto_align, std::uint64_t work_budget, std::optional<double> max_sensors_per_job);

// The cap first (before any geometry is read), then the meshes in map order, then the batching.
Result<std::vector<ExactSurfaceBatch>, ExactBatchError> plan_exact_batches(
    std::span<const synthesis::GeometryEntry> geometries, const surfgrid::SurfgridParams& params,
    const terrain::TerrainSampler* terrain, bool auto_align, std::uint64_t work_budget,
    std::optional<double> max_sensors_per_job);

}  // namespace om::surface_batch
