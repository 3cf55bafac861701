/*
 * Seats solids and points on a terrain surface. drape_solid rejects non-finite coordinates and
 * finds the lowest terrain height under a solid's vertices. In Auto mode it leaves a solid already
 * seated; otherwise it shifts it vertically so its lowest vertex sits skirt_depth below that
 * ground, optionally letting base vertices follow the terrain. drape_solids drapes every solid, in
 * parallel from kDrapeParallelFrom solids on, then moves each point to the terrain height. Every
 * outcome and the largest lift are tallied into one DrapeReport.
 */
#include "terrain/drape.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace om::terrain {

// One counter per outcome.
void DrapeReport::count(DrapeOutcome outcome) {
  switch (outcome) {
    case DrapeOutcome::Seated: ++seated; break;
    case DrapeOutcome::Passthrough: ++passthrough; break;
    case DrapeOutcome::SkippedOffTerrain: ++skipped_off_terrain; break;
    case DrapeOutcome::SkippedNonFinite: ++skipped_non_finite; break;
  }
}

namespace {

// Lets the base vertices of a seated solid follow the terrain under each of them, unless one
// would reach the solid's lowest upper vertex: then the rigid seat stands for every vertex.
void follow_terrain(std::vector<double>& v, const TerrainSampler& terrain, double skirt) {
  // w is the lowest z. Base vertices lie within kBaseBandM of it, and upper is the lowest z among
  // the other vertices.
  const std::size_t n = v.size() / 3;
  double w = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) w = std::min(w, v[3 * i + 2]);
  std::size_t base = 0;
  double upper = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    if (v[3 * i + 2] - w <= kBaseBandM) {
      ++base;
    } else {
      upper = std::min(upper, v[3 * i + 2]);
    }
  }
  // With fewer than three base vertices, or every vertex in the base, the rigid seat is kept.
  if (base < 3 || base == n) return;
  std::vector<double> copy(v);
  for (std::size_t i = 0; i < n; ++i) {
    if (!(v[3 * i + 2] - w <= kBaseBandM)) continue;
    const auto h = terrain.height(v[3 * i], v[3 * i + 1]);
    // A base vertex off the terrain keeps its seated height.
    if (!h) continue;
    const double target = *h - skirt;
    // Returning before the copy is assigned discards every change, so one vertex reaching upper
    // leaves the whole solid rigid.
    if (target >= upper) return;
    copy[3 * i + 2] = target;
  }
  v = std::move(copy);
}

}  // namespace

DrapedSolid drape_solid(const DrapeSolid& solid, const TerrainSampler& terrain, const DrapeOptions& options) {
  DrapedSolid out{solid, DrapeOutcome::Passthrough, 0.0};
  const std::vector<double>& v = solid.vertices;
  const std::size_t n = v.size() / 3;
  // Only the 3n values forming whole triples are checked. Any non-finite value skips the solid
  // before any terrain lookup.
  for (std::size_t i = 0; i < 3 * n; ++i) {
    if (!std::isfinite(v[i])) {
      out.outcome = DrapeOutcome::SkippedNonFinite;
      return out;
    }
  }
  // Passthrough mode or an empty solid returns the solid unchanged with outcome Passthrough.
  if (options.mode == DrapeMode::Passthrough || n == 0) return out;

  std::optional<double> ground;
  for (std::size_t i = 0; i < n; ++i) {
    const auto h = terrain.height(v[3 * i], v[3 * i + 1]);
    if (!h) {
      // Under Skip, one vertex off the terrain skips the whole solid. Otherwise such vertices are
      // ignored, and a solid with none on the terrain is skipped below.
      if (options.edge_rule == EdgeRule::Skip) {
        out.outcome = DrapeOutcome::SkippedOffTerrain;
        return out;
      }
      continue;
    }
    if (!ground || *h < *ground) ground = h;
  }
  if (!ground) {
    out.outcome = DrapeOutcome::SkippedOffTerrain;
    return out;
  }
  const double t = *ground;
  double zmin = v[2];
  for (std::size_t i = 1; i < n; ++i) zmin = std::min(zmin, v[3 * i + 2]);
  // For example, with t = 10, skirt 0.5 and epsilon 0.01, a solid whose lowest vertex is in [9.49,
  // 10.01] is left in place.
  if (options.mode == DrapeMode::Auto && t - options.skirt_depth_m - options.epsilon_m <= zmin &&
      zmin <= t + options.epsilon_m) {
    return out;
  }
  // For example, with t = 10, skirt 0.5 and zmin = 12, the shift is −2.5: the lowest vertex lands
  // at 9.5 and the lift is 2.5.
  const double shift = (t - options.skirt_depth_m) - zmin;
  std::vector<double>& moved = out.solid.vertices;
  for (std::size_t i = 0; i < n; ++i) moved[3 * i + 2] += shift;
  if (options.base_follows_terrain) follow_terrain(moved, terrain, options.skirt_depth_m);
  out.outcome = DrapeOutcome::Seated;
  out.lift_m = std::abs(shift);
  return out;
}

DrapeResult drape_solids(std::span<const DrapeSolid> solids, std::span<const double> points,
                         const TerrainSampler& terrain, const DrapeOptions& options) {
  std::vector<DrapedSolid> draped(solids.size());
  const ExecutionPolicy policy =
      solids.size() >= kDrapeParallelFrom ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential;
  parallel_for(policy, solids.size(), [&](std::size_t i) { draped[i] = drape_solid(solids[i], terrain, options); });

  DrapeResult result;
  result.solids.reserve(solids.size());
  for (DrapedSolid& d : draped) {
    result.report.count(d.outcome);
    result.report.max_lift_m = std::max(result.report.max_lift_m, d.lift_m);
    result.solids.push_back(std::move(d.solid));
  }
  const std::size_t m = points.size() / 3;
  // Trailing values that do not form a whole triple are dropped.
  result.points.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(3 * m));
  for (std::size_t i = 0; i < m; ++i) {
    double* p = result.points.data() + 3 * i;
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      result.report.count(DrapeOutcome::SkippedNonFinite);
      continue;
    }
    if (options.mode == DrapeMode::Passthrough) {
      result.report.count(DrapeOutcome::Passthrough);
      continue;
    }
    const auto h = terrain.height(p[0], p[1]);
    if (!h) {
      result.report.count(DrapeOutcome::SkippedOffTerrain);
      continue;
    }
    // Auto leaves a point within epsilon of the ground. Otherwise z is set exactly to the ground,
    // with no skirt.
    if (options.mode == DrapeMode::Auto && std::abs(p[2] - *h) <= options.epsilon_m) {
      result.report.count(DrapeOutcome::Passthrough);
      continue;
    }
    const double lift = std::abs(*h - p[2]);
    p[2] = *h;
    result.report.count(DrapeOutcome::Seated);
    result.report.max_lift_m = std::max(result.report.max_lift_m, lift);
  }
  return result;
}

}  // namespace om::terrain
