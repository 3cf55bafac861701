#pragma once
// Seating solids and sensor points on a terrain. A seated solid moves rigidly in z so that its
// lowest vertex lies the skirt depth below the terrain under it (its foot buried); a draped
// point lands exactly on the terrain. Nothing fails: every solid and point ends in one of the
// four report counts and comes back unchanged unless seated.

#include <cstdint>
#include <span>
#include <vector>

#include "core/parallel.h"
#include "core/word_table.h"
#include "terrain/terrain_sampler.h"

namespace om::terrain {

enum class DrapeMode : std::uint8_t { Auto, Force, Passthrough };
enum class EdgeRule : std::uint8_t { Clamp, Skip };

inline constexpr auto kDrapeModes = make_word_table<DrapeMode>(
    "invalid mode '{0}' (expected {4})",
    {{DrapeMode::Auto, "auto"}, {DrapeMode::Force, "force"}, {DrapeMode::Passthrough, "passthrough"}});
inline constexpr auto kEdgeRules = make_word_table<EdgeRule>(
    "invalid edge_rule '{0}' (expected {4})",
    {{EdgeRule::Clamp, "clamp"}, {EdgeRule::Skip, "skip"}});

// The builder guarantees skirt_depth_m >= 0 and epsilon_m > 0; draping does not check them.
struct DrapeOptions {
  double skirt_depth_m = 0.5;
  double epsilon_m = 1.0;
  DrapeMode mode = DrapeMode::Auto;
  EdgeRule edge_rule = EdgeRule::Clamp;
  bool base_follows_terrain = false;
};

// What the seating steps of exact batching, capture synthesis and facade layouts pass.
inline constexpr DrapeOptions DEFAULT_DRAPE_OPTIONS{0.5, 1.0, DrapeMode::Auto, EdgeRule::Clamp, true};

// Base vertices lie within this many metres of a seated solid's lowest vertex.
inline constexpr double kBaseBandM = 0.5;
// From this many solids on, solids are draped on the worker pool.
inline constexpr std::size_t kDrapeParallelFrom = 64;

struct DrapeSolid {
  std::vector<double> vertices;           // x, y, z per vertex
  std::vector<std::uint32_t> triangles;   // copied through, never read
};

enum class DrapeOutcome : std::uint8_t { Seated, Passthrough, SkippedOffTerrain, SkippedNonFinite };

struct DrapeReport {
  std::uint64_t seated = 0;
  std::uint64_t passthrough = 0;
  std::uint64_t skipped_off_terrain = 0;
  std::uint64_t skipped_non_finite = 0;
  double max_lift_m = 0.0;

  void count(DrapeOutcome outcome);
};

struct DrapedSolid {
  DrapeSolid solid;
  DrapeOutcome outcome;
  double lift_m;  // 0 unless seated
};

struct DrapeResult {
  std::vector<DrapeSolid> solids;
  std::vector<double> points;  // x, y, z per point
  DrapeReport report;
};

DrapedSolid drape_solid(const DrapeSolid& solid, const TerrainSampler& terrain, const DrapeOptions& options);

// `points` holds x, y, z per point (a trailing partial point is ignored).
DrapeResult drape_solids(std::span<const DrapeSolid> solids, std::span<const double> points,
                         const TerrainSampler& terrain, const DrapeOptions& options);

}  // namespace om::terrain
