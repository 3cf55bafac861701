// The exact batching over a stubbed counter: the cap rule, the seed batches, the halving, the
// three building refusals, where empty buildings go, and how many counts a seed batch costs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "surface_batch/exact_batches.h"

namespace om::surface_batch {
namespace {

// Joins prefix and the decimal text of i.
std::string name(const char* prefix, std::size_t i) {
  std::string out = prefix;
  out += std::to_string(i);
  return out;
}

using Ids = std::vector<std::string_view>;

// Sensors per building, summed over a list; a list above `cells_limit` buildings is over budget.
struct Stub {
  // Sensors per building. at() throws for an id that is not listed, so every id counted must be
  // given a value.
  std::map<std::string_view, std::uint64_t> sensors;
  // Buildings not listed have 0 cells.
  std::map<std::string_view, std::uint64_t> cells;  // per building; summed against the budget
  // The maximum value means no list is over budget unless a test lowers it.
  std::uint64_t budget = std::numeric_limits<std::uint64_t>::max();
  // Each list counted, in call order, so tests can check the sequence of counts.
  std::vector<std::vector<std::string>> calls;

  BatchCounter counter() {
    return [this](std::span<const std::string_view> ids) -> Result<BatchCount, std::string> {
      calls.emplace_back(ids.begin(), ids.end());
      std::uint64_t s = 0, c = 0;
      for (const std::string_view id : ids) {
        s += sensors.at(id);
        c += cells.contains(id) ? cells.at(id) : 0;
      }
      // The check is strict, so cells equal to the budget still fit. A list over budget reports
      // its cells and the budget with 0 sensors, and one within budget reports only its sensors.
      if (c > budget) return BatchCount{true, 0, c, budget};
      return BatchCount{false, s, 0, 0};
    };
  }
};

// Keeps only the ids and sensor count of each batch, so batches can be compared as plain values.
std::vector<std::pair<std::vector<std::string>, std::uint64_t>> plain(const std::vector<ExactSurfaceBatch>& b) {
  std::vector<std::pair<std::vector<std::string>, std::uint64_t>> out;
  for (const auto& x : b) out.emplace_back(x.building_ids, x.sensor_count);
  return out;
}

TEST(ExactBatchPolicy, CapTable) {
  const auto text = [](double c) { return exact_batch_policy(c).error().message(); };
  EXPECT_EQ(exact_batch_policy(std::nullopt).value().target, 250000u);
  // The default target is 250000, and its seed budget is 235929.6.
  EXPECT_EQ(exact_batch_policy(std::nullopt).value().seed_budget, 235929.6);
  EXPECT_EQ(exact_batch_policy(1.0).value().target, 1u);
  EXPECT_EQ(exact_batch_policy(250000.0).value().target, 250000u);
  EXPECT_EQ(exact_batch_policy(250000.0).value().seed_budget, 235929.6);
  // The seed budget is computed in floating point, so a target of 1000 gives exactly the double
  // 943.7184000000001 and not 943.7184.
  EXPECT_EQ(exact_batch_policy(1000.0).value().seed_budget, 943.7184000000001);
  EXPECT_NE(exact_batch_policy(1000.0).value().seed_budget, 943.7184);
  // Only whole numbers from 1 to 250000 are accepted. The message shows the value without a
  // fraction when it is whole, in full digits even for 1e21, and as NaN, inf or -inf otherwise.
  const char* prefix = "max_sensors_per_job must be a whole number of retained sensors from 1 to 250000, got ";
  const std::vector<std::pair<double, std::string>> refused = {
      {0.0, "0"}, {250001.0, "250001"}, {1.5, "1.5"}, {-3.0, "-3"}, {0.5, "0.5"},
      {std::nan(""), "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {1e21, "1000000000000000000000"}};
  for (const auto& [cap, shown] : refused) EXPECT_EQ(text(cap), prefix + shown) << cap;
}

TEST(ExactBatches, SeedBatchesCloseAtTheBudget) {
  const std::vector<SeedEstimate> seeds = {{"c", 1.0}, {"b", 135929.6}, {"a", 100000.0}};
  // In id order, a (100000) and b (135929.6) together make 235929.6, the seed budget of the
  // default policy, so they share a batch. c starts a new batch.
  const auto batches = greedy_exact_batches(seeds, EXACT_SEED_BUDGET);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0], (Ids{"a", "b"}));
  EXPECT_EQ(batches[1], (Ids{"c"}));
  // A seed above the budget (or infinite) is a batch by itself; its neighbours go elsewhere.
  const std::vector<SeedEstimate> big = {{"a", 1.0}, {"b", INFINITY}, {"c", 1.0}, {"d", 10.0}, {"e", 1.0}};
  // Batches are runs in id order. b (infinite) and d (10) each stand alone, so they split a, c and
  // e into separate batches.
  const auto alone = greedy_exact_batches(big, 5.0);
  ASSERT_EQ(alone.size(), 5u);
  EXPECT_EQ(alone[0], (Ids{"a"}));
  EXPECT_EQ(alone[1], (Ids{"b"}));
  EXPECT_EQ(alone[2], (Ids{"c"}));
  EXPECT_EQ(alone[3], (Ids{"d"}));
  EXPECT_EQ(alone[4], (Ids{"e"}));
}

TEST(ExactBatches, EstimateGuards) {
  const std::vector<SeedEstimate> twice = {{"a", 1.0}, {"b", -1.0}, {"a", 2.0}};
  // The duplicate "a" is reported even though -1.0 is also present.
  EXPECT_EQ(sorted_batch_estimates(twice).error().message(), "exact batch estimates contain duplicate building ids");
  const std::vector<SeedEstimate> nan = {{"a", std::nan("")}};
  EXPECT_EQ(sorted_batch_estimates(nan).error().message(), "exact batch estimates must be non-negative and not NaN");
  const std::vector<SeedEstimate> fine = {{"a", -0.0}, {"ab", INFINITY}};
  // -0.0 and infinity both count as non-negative estimates.
  EXPECT_TRUE(sorted_batch_estimates(fine).ok());
  Stub stub;
  // The policy is given as {target, seed_budget}. A target of 0 is refused, and so is an infinite
  // seed budget.
  EXPECT_EQ(plan_counted_batches(fine, {0, 1.0}, stub.counter()).error().message(),
            "exact sensor target must be positive");
  EXPECT_EQ(plan_counted_batches(fine, {1, INFINITY}, stub.counter()).error().message(),
            "exact seed estimate budget must be finite and positive");
}

TEST(ExactBatches, HalvesFiveIntoTwoAndThreeThenOneAndTwo) {
  Stub stub;
  for (const char* id : {"a", "b", "c", "d", "e"}) stub.sensors[id] = 4;
  std::vector<SplitEntry> split;
  const Ids ids = {"a", "b", "c", "d", "e"};
  // Five buildings at 4 sensors each make 20, above the target of 10. The list is halved with the
  // smaller half first: {a, b} makes 8 and fits, {c, d, e} makes 12 and is split again into {c}
  // and {d, e}.
  ASSERT_TRUE(split_exact_batch(ids, 10, stub.counter(), split).ok());
  const std::vector<std::vector<std::string>> calls = {
      {"a", "b", "c", "d", "e"}, {"a", "b"}, {"c", "d", "e"}, {"c"}, {"d", "e"}};
  EXPECT_EQ(stub.calls, calls);
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[0].ids, (Ids{"a", "b"}));
  EXPECT_EQ(split[1].ids, (Ids{"c"}));
  EXPECT_EQ(split[2].ids, (Ids{"d", "e"}));
  // {d, e} carries its counted 8 sensors.
  EXPECT_EQ(split[2].count, 8u);
}

TEST(ExactBatches, BuildingRefusals) {
  Stub stub;
  stub.sensors = {{"b12", 11}, {"ok", 10}, {"z", 0}};
  std::vector<SplitEntry> split;
  // A single building exactly at the target is accepted.
  EXPECT_EQ(split_exact_batch(Ids{"ok"}, 10, stub.counter(), split).ok(), true);
  EXPECT_EQ(split_exact_batch(Ids{"b12"}, 10, stub.counter(), split).error().message(),
            "building \"b12\" retains 11 surface sensors, above the exact per-job target of 10");
  stub.cells = {{"ok", 5}, {"b12", 7}};
  stub.budget = 6;
  // b12 alone has 7 cells against a budget of 6, so it is refused as a work-budget case and not
  // split.
  EXPECT_EQ(split_exact_batch(Ids{"b12"}, 10, stub.counter(), split).error().message(),
            "building \"b12\" has 7 surfgrid region grid cells, above the exact-count work budget of 6");
  // Over the budget only together: split, not refused.
  stub.cells = {{"ok", 5}, {"z", 5}};
  split.clear();
  // ok and z each have 5 cells but 10 together, so the pair is split. z has 0 sensors, so its
  // entry is marked empty.
  ASSERT_TRUE(split_exact_batch(Ids{"ok", "z"}, 10, stub.counter(), split).ok());
  ASSERT_EQ(split.size(), 2u);
  EXPECT_TRUE(split[1].empty);
  // An empty building with no batch anywhere.
  std::vector<SplitEntry> only_empty = {{true, {"z"}, 0}};
  // With no batch of sensors in the list, an empty building has nowhere to go and is refused.
  EXPECT_EQ(place_empty_buildings(only_empty, 10, stub.counter()).error().message(),
            "building \"z\" has no retained surface sensors at the requested mode and grid size");
  // A counting failure is passed on as it is.
  const BatchCounter failing = [](std::span<const std::string_view>) -> Result<BatchCount, std::string> {
    return fail(std::string("grid_size must be finite and greater than 0"));
  };
  // The counter's error text comes back unchanged.
  EXPECT_EQ(split_exact_batch(Ids{"ok"}, 10, failing, split).error().message(),
            "grid_size must be finite and greater than 0");
}

TEST(ExactBatches, EmptyBuildingsGoToTheNearestBatchThatFits) {
  Stub stub;
  stub.sensors = {{"a", 5}, {"b", 5}, {"e", 0}, {"e1", 0}};
  // [Batch A, Empty e, Batch B]: A first (equally near, before); it fits.
  std::vector<SplitEntry> split = {{false, {"a"}, 5}, {true, {"e"}, 0}, {false, {"b"}, 5}};
  // e is equally near A and B, and the earlier batch A is tried first. It fits, so e joins A
  // without changing its 5 sensors.
  auto placed = place_empty_buildings(split, 10, stub.counter());
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(plain(placed.value()), (decltype(plain({})){{{"a", "e"}, 5}, {{"b"}, 5}}));
  // A that no longer fits with e (over the work budget together): B takes it.
  stub.calls.clear();
  stub.cells = {{"a", 3}, {"e", 3}};
  stub.budget = 5;
  placed = place_empty_buildings(split, 10, stub.counter());
  ASSERT_TRUE(placed.ok());
  // a and e make 6 cells against a budget of 5, so A is refused and B takes e. calls shows the two
  // trials in that order.
  EXPECT_EQ(plain(placed.value()), (decltype(plain({})){{{"a"}, 5}, {{"b", "e"}, 5}}));
  EXPECT_EQ(stub.calls, (std::vector<std::vector<std::string>>{{"a", "e"}, {"b", "e"}}));
  // [Empty e1, Batch A]: the later batch is the only one; the trial ids are re-sorted.
  std::vector<SplitEntry> first = {{true, {"e1"}, 0}, {false, {"b"}, 5}, {false, {"a"}, 5}};
  stub.cells.clear();
  placed = place_empty_buildings(first, 10, stub.counter());
  ASSERT_TRUE(placed.ok());
  // e1 has only later batches, so the nearest one, b, takes it. The ids come out sorted as b, e1.
  EXPECT_EQ(plain(placed.value()), (decltype(plain({})){{{"b", "e1"}, 5}, {{"a"}, 5}}));
}

TEST(ExactBatches, AtMostTwoNMinusOneCountsPerSeedBatch) {
  std::mt19937 rng(130);
  for (int round = 0; round < 200; ++round) {
    Stub stub;
    std::vector<std::string> names;
    // 1 to 24 buildings of 0 to 7 sensors each, with a target of 7, so no single building is over
    // the target.
    const std::size_t n = 1 + rng() % 24;
    for (std::size_t i = 0; i < n; ++i) names.push_back(name("b", i));
    for (const std::string& id : names) stub.sensors[id] = rng() % 8;
    Ids ids(names.begin(), names.end());
    std::vector<SplitEntry> split;
    const auto r = split_exact_batch(ids, 7, stub.counter(), split);
    // Halving forms a binary tree whose leaves are at most the n single buildings, and such a tree
    // has at most 2n − 1 nodes, each one count.
    EXPECT_LE(stub.calls.size(), 2 * n - 1);
    if (!r.ok()) continue;
    std::size_t covered = 0;
    for (const SplitEntry& e : split) {
      covered += e.ids.size();
      if (!e.empty) {
        EXPECT_TRUE(e.count >= 1 && e.count <= 7);
      }
    }
    // Every building appears in exactly one entry, whether that entry is empty or not.
    EXPECT_EQ(covered, n);
  }
}

TEST(ExactBatches, EveryBuildingInExactlyOneBatch) {
  std::mt19937 rng(131);
  for (int round = 0; round < 100; ++round) {
    Stub stub;
    std::vector<std::string> names;
    std::vector<SeedEstimate> seeds;
    const std::size_t n = 1 + rng() % 30;
    // A random prefix varies the sort order, and the suffix i keeps every name unique.
    for (std::size_t i = 0; i < n; ++i) names.push_back(name(name("k", rng() % 1000).append("_").c_str(), i));
    for (const std::string& id : names) {
      stub.sensors[id] = rng() % 4;
      seeds.emplace_back(id, static_cast<double>(rng() % 5));
    }
    // The policy has target 6 and seed budget 6.0. The seed estimates run from 0 to 4 and the
    // sensors from 0 to 3, so some plans are refused and skipped.
    auto plan = plan_counted_batches(seeds, {6, 6.0}, stub.counter());
    if (!plan.ok()) continue;
    std::map<std::string, int> seen;
    std::string last;
    for (const ExactSurfaceBatch& b : plan.value()) {
      EXPECT_GE(b.sensor_count, 1u);
      EXPECT_LE(b.sensor_count, 6u);
      // Ids within each batch come out sorted.
      EXPECT_TRUE(std::is_sorted(b.building_ids.begin(), b.building_ids.end()));
      for (const std::string& id : b.building_ids) ++seen[id];
    }
    EXPECT_EQ(seen.size(), n);
    // Each building lands in exactly one batch.
    for (const auto& [id, k] : seen) EXPECT_EQ(k, 1) << id;
  }
}

}  // namespace
}  // namespace om::surface_batch
