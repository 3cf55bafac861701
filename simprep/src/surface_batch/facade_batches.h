#pragma once
// Facade batch planning over a site's tiles: which buildings each tile simulates (its core
// buildings, or those the saved batches hand it), divided into jobs by estimated sensor count
// (policy 1) or by exact retained-sensor count (policy 2), or the saved exact batches reused
// unchanged after checking they cover exactly the tile's active buildings. The host's request
// reader fills `FacadeBatchPolicy` and `SavedFacadeBatch`; nothing here reads host text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "site/site_assignment.h"
#include "site/site_state.h"
#include "surfgrid/surfgrid_params.h"

namespace om::surface_batch {

// Policy version 1: the estimate batching.
struct LegacyFacadePolicy {
  double grid_size = 0;
  double max_estimated_sensors = 0;
};

// Policy version 2: exact counting with these synthesis parameters.
struct ExactFacadePolicy {
  bool auto_align = false;
  std::uint64_t work_budget = 0;
  surfgrid::SurfgridParams params{};
};

using FacadeBatchPolicy = std::variant<LegacyFacadePolicy, ExactFacadePolicy>;

// A saved exact batch as the request holds it; borrowed.
struct SavedFacadeBatch {
  std::string_view key;
  std::vector<std::string_view> active_ids;  // saved order, repeats possible
  std::uint64_t tile_index = 0;
  std::uint64_t sensor_count = 0;
};

struct FacadeBatch {
  std::optional<std::uint64_t> sensor_count;  // every policy 2 batch; never policy 1
  std::vector<std::string> active_ids;
  std::optional<std::string> key;  // a reused saved batch's own key
  std::uint64_t tile_index = 0;
};

using FacadeBatchPlan = std::vector<FacadeBatch>;

// building id -> the tile of the first saved batch naming it.
using SavedOwners = std::unordered_map<std::string_view, std::uint64_t>;

// Tiles start..end-1 in chunks of at most 8 on the pool; the first failure in tile order is the
// answer and later chunks are not planned. `saved` absent and given-but-empty differ. Given
// `layer_bytes`, adds the coordinate and index bytes of the tile layers the planning copied (what
// the caller weighs its allocator collection by).
Result<FacadeBatchPlan, std::string> plan_facade_batches(const site::SiteState& site, std::uint64_t start,
                                                         std::uint64_t end, const FacadeBatchPolicy& policy,
                                                         std::optional<std::span<const SavedFacadeBatch>> saved,
                                                         std::optional<double> max_sensors_per_job,
                                                         std::uint64_t* layer_bytes = nullptr);

Result<std::vector<FacadeBatch>, std::string> plan_tile_facade_batches(
    const site::SiteState& site, std::uint64_t tile, const FacadeBatchPolicy& policy,
    std::optional<std::span<const SavedFacadeBatch>> saved, const SavedOwners* owners,
    std::optional<double> max_sensors_per_job, std::uint64_t* layer_bytes = nullptr);

struct TileOwnership {
  std::vector<std::string> active;
  std::vector<std::string> inactive;
};
// A member named by a saved batch is active only in that batch's tile; any other member only in
// a tile whose core holds it.
TileOwnership split_tile_ownership(std::uint64_t tile, const site::IdList& members, const site::IdList& core,
                                   const SavedOwners* owners);

// A legacy building: its id, coordinates as the layer holds them, indices widened.
struct EstimateBuildingView {
  std::string_view id;
  std::span<const double> coordinates;
  std::vector<std::int64_t> indices;
};

// The cap rule of the policy, then no batches for no active ids, then (exact) the tile's saved
// batches reused after the membership check, or (legacy) the estimate batching.
Result<std::vector<FacadeBatch>, std::string> facade_batch_policy(
    std::uint64_t tile, std::span<const std::string_view> active, const FacadeBatchPolicy& policy,
    std::span<const SavedFacadeBatch* const> tile_saved, std::span<const EstimateBuildingView> legacy_buildings,
    std::optional<double> max_sensors_per_job);

// How many tile terrains the planner has computed into site cells in this process; tests read it
// to see that each cell is filled once.
std::uint64_t tile_ground_terrain_fills();

}  // namespace om::surface_batch
