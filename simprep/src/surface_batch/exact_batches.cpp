/*
 * Plans batches of buildings whose combined exact sensor count stays within a target. The cap
 * yields a policy, and the seed estimates are checked and then grouped greedily in id byte order.
 * Each group is counted through a BatchCounter and halved until its pieces fit. Buildings that
 * count zero alone are merged into the nearest batch that still fits. Every step stops at its
 * first refusal, and the counter is the only source of exact counts.
 */
#include "surface_batch/exact_batches.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "surface_batch/batch_texts.h"
#include "surface_batch/sensor_estimate.h"

namespace om::surface_batch {
namespace {

ExactBatchError policy_error(BatchText kind, const BatchTextArgs& args = {}) {
  return ExactBatchError::message_of(batch_text(kind, args));
}

// A count fits only when it stayed within the work budget and retained between 1 and target
// sensors; zero never fits.
bool fits(const BatchCount& c, std::uint64_t target) {
  return !c.over_work_budget && c.sensors >= 1 && c.sensors <= target;
}

}  // namespace

Result<ExactPolicy, ExactBatchError> exact_batch_policy(std::optional<double> max_sensors_per_job) {
  if (!max_sensors_per_job) return ExactPolicy{};
  const double c = *max_sensors_per_job;
  const double most = static_cast<double>(EXACT_MAX_SENSORS_PER_JOB);
  // The test is negated so that a NaN cap fails too. Example: cap 125000 gives target 125000 and
  // seed budget 0.5 * 235929.6 = 117964.8, while cap 2.5 or 0 is refused.
  if (!(std::isfinite(c) && c == std::trunc(c) && c >= 1.0 && c <= most)) {
    return fail(policy_error(BatchText::CapRange, {.value = c, .a = EXACT_MAX_SENSORS_PER_JOB}));
  }
  return ExactPolicy{static_cast<std::uint64_t>(c), (c / most) * EXACT_SEED_BUDGET};
}

Status<ExactBatchError> sorted_batch_estimates(std::span<const SeedEstimate> estimates) {
  // Duplicates are found on a sorted copy of the ids, so fewer than two estimates skip that check.
  // `!(e >= 0)` refuses NaN as well as negatives, while an infinite estimate passes.
  if (estimates.size() >= 2) {
    std::vector<std::string_view> ids;
    ids.reserve(estimates.size());
    for (const SeedEstimate& e : estimates) ids.push_back(e.first);
    std::sort(ids.begin(), ids.end(), id_bytes_less);
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return fail(policy_error(BatchText::DuplicateIds));
  }
  for (const SeedEstimate& e : estimates) {
    if (!(e.second >= 0.0)) return fail(policy_error(BatchText::NegativeEstimate));
  }
  return Ok{};
}

std::vector<std::vector<std::string_view>> greedy_exact_batches(std::span<const SeedEstimate> estimates,
                                                                double seed_budget) {
  std::vector<SeedEstimate> sorted(estimates.begin(), estimates.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SeedEstimate& a, const SeedEstimate& b) { return id_bytes_less(a.first, b.first); });
  std::vector<std::vector<std::string_view>> batches;
  std::vector<std::string_view> current;
  double sum = 0.0;
  const auto close = [&] {
    batches.push_back(std::move(current));
    current.clear();
    sum = 0.0;
  };
  // Example with budget 10 and estimates a 4, b 5, c 3, d 12, e 1: a and b sum to 9; c would make
  // 12, so [a, b] closes; d would make 15, so [c] closes. d alone is above the budget and closes
  // at once as [d], and e ends as [e]. A run may sum to exactly the budget.
  for (const auto& [id, e] : sorted) {
    if (!current.empty() && seed_budget < sum + e) close();
    current.push_back(id);
    if (e <= seed_budget) {
      sum = sum + e;
    } else {
      close();
    }
  }
  if (!current.empty()) close();
  return batches;
}

Status<ExactBatchError> split_exact_batch(std::span<const std::string_view> ids, std::uint64_t target,
                                          const BatchCounter& count, std::vector<SplitEntry>& split) {
  // An explicit stack of [begin, end) ranges of `ids`: a list that does not fit is replaced by its
  // two halves, the first on top, so pieces come out depth first, left before right.
  std::vector<std::pair<std::size_t, std::size_t>> pending{{0, ids.size()}};
  while (!pending.empty()) {
    const auto [begin, end] = pending.back();
    pending.pop_back();
    const std::span<const std::string_view> list = ids.subspan(begin, end - begin);
    const std::size_t n = list.size();
    auto counted = count(list);
    if (!counted) return fail(ExactBatchError::message_of(std::move(counted).error()));
    const BatchCount& c = counted.value();
    // Over the work budget, a single building is refused and a longer list is halved. A list
    // within the target is kept. Otherwise a single building with zero sensors becomes an empty
    // entry and one above the target is refused, while a longer list is halved.
    if (c.over_work_budget) {
      if (n == 1) return fail(ExactBatchError::above_work_budget(std::string(list[0]), c.cells, c.budget));
    } else if (c.sensors >= 1 && c.sensors <= target) {
      split.push_back({false, {list.begin(), list.end()}, c.sensors});
      continue;
    } else if (n == 1) {
      if (c.sensors > target) return fail(ExactBatchError::above_target(std::string(list[0]), c.sensors, target));
      split.push_back({true, {list[0]}, 0});
      continue;
    }
    // Example: three ids that count zero together give half 1, so [a] is counted before [b, c].
    const std::size_t half = n / 2;
    pending.emplace_back(begin + half, end);
    pending.emplace_back(begin, begin + half);
  }
  return Ok{};
}

Result<std::vector<ExactSurfaceBatch>, ExactBatchError> place_empty_buildings(std::vector<SplitEntry> split,
                                                                            std::uint64_t target,
                                                                            const BatchCounter& count) {
  std::vector<std::size_t> batches;
  std::vector<std::size_t> empties;
  for (std::size_t k = 0; k < split.size(); ++k) (split[k].empty ? empties : batches).push_back(k);
  // Empties are placed one at a time in split order, and each placement enlarges its batch for the
  // empties that follow.
  for (const std::size_t e : empties) {
    const std::string_view id = split[e].ids[0];
    if (batches.empty()) return fail(ExactBatchError::no_sensors(std::string(id)));
    // (distance, after, batch order)
    std::vector<std::tuple<std::size_t, int, std::size_t>> candidates;
    candidates.reserve(batches.size());
    for (std::size_t j = 0; j < batches.size(); ++j) {
      const std::size_t b = batches[j];
      // Candidates sort by distance in split positions, then "before" ahead of "after". So an
      // empty at position 3 with batches at 1 and 5 tries 1 first.
      candidates.emplace_back(b > e ? b - e : e - b, b > e ? 1 : 0, j);
    }
    std::sort(candidates.begin(), candidates.end());
    bool placed = false;
    for (const auto& [distance, after, j] : candidates) {
      SplitEntry& batch = split[batches[j]];
      // The trial is re-sorted by id bytes and counted whole. The batch is replaced only when the
      // trial fits; otherwise the next candidate is tried.
      std::vector<std::string_view> trial = batch.ids;
      trial.push_back(id);
      std::stable_sort(trial.begin(), trial.end(), id_bytes_less);
      auto counted = count(trial);
      if (!counted) return fail(ExactBatchError::message_of(std::move(counted).error()));
      if (fits(counted.value(), target)) {
        batch.ids = std::move(trial);
        batch.count = counted.value().sensors;
        placed = true;
        break;
      }
    }
    if (!placed) return fail(ExactBatchError::no_sensors(std::string(id)));
  }
  // Only non-empty entries are emitted, in split order, with their views copied into owned
  // strings.
  std::vector<ExactSurfaceBatch> out;
  out.reserve(batches.size());
  for (const std::size_t b : batches) {
    ExactSurfaceBatch& batch = out.emplace_back();
    batch.building_ids.assign(split[b].ids.begin(), split[b].ids.end());
    batch.sensor_count = split[b].count;
  }
  return out;
}

Result<std::vector<ExactSurfaceBatch>, ExactBatchError> plan_counted_batches(std::span<const SeedEstimate> estimates,
                                                                           const ExactPolicy& policy,
                                                                           const BatchCounter& count) {
  // Policies from exact_batch_policy always pass these guards; they catch a hand-built policy.
  if (policy.target == 0) return fail(policy_error(BatchText::TargetZero));
  if (!(std::isfinite(policy.seed_budget) && policy.seed_budget > 0.0)) {
    return fail(policy_error(BatchText::SeedBudget));
  }
  if (auto checked = sorted_batch_estimates(estimates); !checked) return fail(std::move(checked).error());
  const auto seeds = greedy_exact_batches(estimates, policy.seed_budget);
  std::vector<SplitEntry> split;
  // All seeds append to one split list, so placement distances run across seed boundaries. No
  // estimates give no seeds and an empty plan.
  for (const auto& seed : seeds) {
    if (auto s = split_exact_batch(seed, policy.target, count, split); !s) return fail(std::move(s).error());
  }
  return place_empty_buildings(std::move(split), policy.target, count);
}

Result<std::vector<ExactSurfaceBatch>, ExactBatchError> exact_sensor_batches(
    std::vector<BatchMesh> meshes, const surfgrid::SurfgridParams& params, const terrain::TerrainSampler* terrain,
    bool auto_align, std::uint64_t work_budget, std::optional<double> max_sensors_per_job) {
  auto policy = exact_batch_policy(max_sensors_per_job);
  if (!policy) return fail(std::move(policy).error());
  // No meshes means an empty plan without any preparing, though a bad cap is still refused first.
  if (meshes.empty()) return std::vector<ExactSurfaceBatch>{};
  PreparedBatchMeshes prepared = prepare_batch_meshes(std::move(meshes), params, terrain, auto_align, work_budget);
  const BatchCountContext& context = prepared.context;
  // The counter borrows the prepared context, and the estimates' ids point into its meshes. Both
  // stay alive until planning ends, and the returned batches own copies of their ids.
  const BatchCounter count = [&context](std::span<const std::string_view> ids) {
    return count_batch_sensors(context, ids);
  };
  return plan_counted_batches(prepared.estimates, policy.value(), count);
}

Result<std::vector<ExactSurfaceBatch>, ExactBatchError> plan_exact_batches(
    std::span<const synthesis::GeometryEntry> geometries, const surfgrid::SurfgridParams& params,
    const terrain::TerrainSampler* terrain, bool auto_align, std::uint64_t work_budget,
    std::optional<double> max_sensors_per_job) {
  // A given cap is checked before any geometry is read. exact_sensor_batches checks it again,
  // which cannot fail by then.
  if (max_sensors_per_job) {
    if (auto p = exact_batch_policy(max_sensors_per_job); !p) return fail(std::move(p).error());
  }
  auto meshes = read_batch_meshes(geometries);
  if (!meshes) return fail(ExactBatchError::message_of(std::move(meshes).error()));
  return exact_sensor_batches(std::move(meshes).value(), params, terrain, auto_align, work_budget,
                              max_sensors_per_job);
}

}  // namespace om::surface_batch
