#pragma once
// The flat pieces of one solid: triangles kept by the surface mode, grown into regions of
// edge-adjacent triangles that stay within 5 degrees and 2 cm of their seed's plane, then put in
// an order that depends only on their geometry, each with its grid frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "surfgrid/surfgrid_params.h"
#include "synthesis/region_frame.h"
#include "synthesis/scene.h"

namespace om::synthesis {

// Triangle indices, ascending; the first is the seed.
using PlanarRegion = std::vector<std::size_t>;

struct SolidRegions {
  std::vector<std::array<double, 3>> triangle_normals;  // (0, 0, 0) for a degenerate triangle
  std::vector<PlanarRegion> regions;                    // canonical order
  std::vector<std::optional<RegionFrame>> frames;       // one per region; none when dropped
  std::uint32_t surfgrid_version = 0;
};

// The binary64 value of the cosine of 5 degrees as the rule writes it (4 ulps above cos(5°)
// computed in binary64): the literal is the contract.
inline constexpr double kCosFiveDegrees = 0.996194698091746;
inline constexpr double kPlaneTolerance = 0.02;
inline constexpr double kDegenerateNormal = 1e-12;

SolidRegions cluster_planar_regions(const SceneSolid& solid, surfgrid::SurfaceMode mode,
                                    std::uint32_t surfgrid_version, double scene_min_z,
                                    double grid_size);

// Stable, by the rounded seed normal and plane offset.
void sort_regions_canonical(std::vector<PlanarRegion>& regions,
                            std::span<const std::array<double, 3>> triangle_normals,
                            std::span<const std::uint32_t> triangles, std::span<const double> vertices);

// round(x) half away from zero, to i64 with saturation (NaN gives 0).
std::int64_t rounded_key(double x);

}  // namespace om::synthesis
