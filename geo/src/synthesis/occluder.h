#pragma once
// The occluder gate: whether a candidate sensor of a roof or a downward-facing region lies inside
// or underneath another solid of the scene. Three short, almost vertical rays from just above (or
// below) the sensor are cast against every solid of the scene through an index of 8 m plan
// columns; their crossings, in order along the ray, tell inside from outside. From version 6 on a
// roof sensor with surfaces above it stays when its region is, on average, open to the sky and the
// sensor itself sees one open sky direction (an enclosure grid walk per direction). Facade
// sensors always pass.
//
// The index is built on the first query that needs it, once per scene; its enclosure grid on the
// first sky count; the sky directions once per process. Each is built serially under its own
// one-time guard, so a thread waiting on a guard never runs pool work that could wait on it too.
//
// Column listings are bounded as the enclosure grid's are: past `kColumnListingsPerTriangle` each
// (at least `kColumnListingsFloor` in all) the widest triangles are kept once on a side list with
// their column range, merged into a column's list in triangle order when a query meets them.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "flat_table/growth_safe_table.h"
#include "space_boundary/enclosure_walk.h"
#include "synthesis/frame_triangle.h"
#include "synthesis/occluder_slot.h"

namespace om::synthesis {

struct SceneSolid;
using Point3 = space_boundary::Point3;

// The scene as the gate sees it: its solids in scene order and its occluder slot.
struct OccluderContext {
  std::span<const SceneSolid> solids;
  OccluderSlot* slot = nullptr;
};

inline constexpr double kColumnScale = 0.125;  // 8 m columns
// How far a test ray drifts sideways per metre of height: |(0.0013, 0.0007)|.
inline constexpr double kRayDrift = 0.00147648230602334;
inline constexpr double kColumnMargin = 1e-6;
inline constexpr double kOccluderDetEpsilon = 1e-12;
inline constexpr double kHitGroupSpan = 1e-6;
inline constexpr double kRayLift = 0.05;
inline constexpr double kSkyVotePass = 2.5;
inline constexpr std::uint64_t kAllSkyDirections = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::size_t kSkyDirectionCount = 32;
inline constexpr std::uint64_t kColumnListingsPerTriangle = 64;
inline constexpr std::uint64_t kColumnListingsFloor = std::uint64_t{1} << 20;

using Ray = std::array<double, 3>;
using RayTriple = std::array<Ray, 3>;
// Stored as written, never normalised.
inline constexpr RayTriple kUpwardRays{{{0.0013, 0.0007, 1.0}, {-0.0007, 0.0013, 1.0}, {-0.0013, -0.0007, 1.0}}};
inline constexpr RayTriple kDownwardRays{{{0.0013, 0.0007, -1.0}, {-0.0007, 0.0013, -1.0}, {-0.0013, -0.0007, -1.0}}};

struct ColumnRange {
  std::int64_t x0, x1, y0, y1;
  bool contains(std::int64_t cx, std::int64_t cy) const { return cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1; }
};

struct OccluderIndex {
  std::vector<space_boundary::Triangle9> triangles;
  // Column (cx, cy) to its slot; the slot's triangles are column_triangles[start[slot], start[slot + 1]).
  flat_table::Map<std::pair<std::int64_t, std::int64_t>, std::uint32_t> columns;
  std::vector<std::uint64_t> column_start{0};
  std::vector<std::uint32_t> column_triangles;
  struct Wide {
    std::uint32_t triangle;
    ColumnRange range;
  };
  std::vector<Wide> side;  // ascending by triangle
  // Built on the first sky count (the guard is held by pointer so that the index can move).
  std::unique_ptr<std::once_flag> enclosure_once = std::make_unique<std::once_flag>();
  mutable std::unique_ptr<space_boundary::EnclosureGrid> enclosure;

  // The triangles a full listing gives column (cx, cy), ascending; `scratch` holds them when side
  // triangles join.
  std::span<const std::uint32_t> column(std::int64_t cx, std::int64_t cy, std::vector<std::uint32_t>& scratch) const;
};

struct RayHit {
  double t;
  bool exits;  // the ray leaves a solid there
};

enum class OcclusionVerdict : std::uint8_t { Clear, Inside, Obstructed };

using HitPredicate = bool (*)(std::span<const RayHit>);

// floor(x × 0.125) as a signed 64-bit column: NaN gives 0, out-of-range values saturate.
std::int64_t column_of(double x);

// `listing_budget` replaces the default bound on column listings (tests reach the side list).
OccluderIndex occluder_index_init(std::span<const SceneSolid> solids,
                                  std::optional<std::uint64_t> listing_budget = std::nullopt);
// The scene's index, built on first use.
const OccluderIndex& occluder_index(const OccluderContext& scene);
// The index's enclosure grid, built on first use.
const space_boundary::EnclosureGrid& enclosure_grid(const OccluderIndex& index);

// The crossings of one ray with the listed triangles, sorted by t (stable, IEEE total order).
void collect_ray_hits(const OccluderIndex& index, const Point3& origin, const Ray& direction,
                      std::span<const std::uint32_t> triangles, std::vector<RayHit>& hits);
bool crossings_balanced(std::span<const RayHit> hits);
bool first_crossing_is_entry(std::span<const RayHit> hits);

OcclusionVerdict ray_hits_occluder(const OccluderIndex& index, const Point3& point, double dz, const RayTriple& rays,
                                   HitPredicate predicate);

// Open sky directions seen from just above the point, counted in table order up to `limit`.
std::uint64_t count_open_sky_directions(const OccluderContext& scene, const Point3& point, std::uint64_t limit);

// 32 upper-hemisphere directions: elevations even in sine, azimuths on a golden-angle spiral.
std::span<const Point3> sky_directions();

// `region_memo` starts at 2 for every region walk; the gate keeps the region's sky vote in it
// (1 passes, 0 fails).
bool sensor_is_exposed(bool is_roof, bool is_downward, const OccluderContext& scene, std::uint32_t surfgrid_version,
                       const Point3& point, std::uint8_t& region_memo, const RegionGridView& view);

}  // namespace om::synthesis
