/*
 * Splits one solid's triangles into flat regions and puts them in a fixed order.
 * cluster_planar_regions computes a unit normal for each triangle and drops degenerate triangles
 * and those the surface mode rejects. It then grows each region breadth-first across shared edges,
 * found in the solid's sorted edge-key list, starting from the lowest unvisited kept triangle.
 * sort_regions_canonical reorders the finished regions by rounded seed normal and plane offset.
 * frame_region runs on that final order, so frames line up with regions by index.
 */
#include "synthesis/regions.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <tuple>

#include "synthesis/vec3.h"

namespace om::synthesis {
namespace {

// Classifies by the unit normal's z. A value with |nz| <= 0.5 is a facade, above 0.5 a roof, below
// -0.5 downward. Downward faces count only from surfgrid version 7, and then only under Facades
// and All. Example: nz = -0.7 is dropped in every mode at version 6; at version 7 it is kept
// unless the mode is Roofs. nz = 0.5 exactly is a facade, not a roof.
bool keeps(surfgrid::SurfaceMode mode, std::uint32_t version, double nz) {
  const bool facade = std::abs(nz) <= 0.5;
  const bool roof = nz > 0.5;
  const bool downward = nz < -0.5;
  const bool downward_too = version >= 7 && downward;
  switch (mode) {
    case surfgrid::SurfaceMode::Facades: return facade || downward_too;
    case surfgrid::SurfaceMode::Roofs: return roof;
    case surfgrid::SurfaceMode::All: return facade || roof || downward_too;
  }
  // Reached only for a mode value outside the three cases; such a triangle is dropped.
  return false;
}

Vec3 centroid(const SceneSolid& s, std::size_t t) {
  const Vec3 a = vertex_at(s.vertices, s.triangles[3 * t]);
  const Vec3 b = vertex_at(s.vertices, s.triangles[3 * t + 1]);
  const Vec3 c = vertex_at(s.vertices, s.triangles[3 * t + 2]);
  // The sums are grouped explicitly; regrouping can change the last bits and so which neighbours
  // pass the plane test.
  return {((a[0] + b[0]) + c[0]) / 3, ((a[1] + b[1]) + c[1]) / 3, ((a[2] + b[2]) + c[2]) / 3};
}

}  // namespace

std::int64_t rounded_key(double x) {
  const double r = std::round(x);  // halves away from zero
  // NaN has no integer value, so it keys as 0, beside components that round to 0.
  if (std::isnan(r)) return 0;
  // The double bounds are the edges of the i64 range. Values at or beyond them saturate instead of
  // overflowing the cast; for example, 1e300 gives the i64 maximum.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

void sort_regions_canonical(std::vector<PlanarRegion>& regions,
                            std::span<const std::array<double, 3>> triangle_normals,
                            std::span<const std::uint32_t> triangles, std::span<const double> vertices) {
  using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
  std::vector<std::pair<Key, std::size_t>> keyed;
  keyed.reserve(regions.size());
  for (std::size_t r = 0; r < regions.size(); ++r) {
    // front() is the seed. Seeds are taken in ascending order, and every kept triangle below a
    // seed was visited before it. A region therefore only gains higher indices, and sorting leaves
    // the seed first.
    const std::size_t t = regions[r].front();
    const Vec3& n = triangle_normals[t];
    const Vec3 a = vertex_at(vertices, triangles[3 * t]);
    // Normal components are rounded to thousandths and the offset n·a to hundredths. Example: nz =
    // 0.70712 keys 707 and offset 3.456 keys 346, so nearly identical planes get equal keys.
    keyed.push_back({Key{rounded_key(n[0] / 0.001), rounded_key(n[1] / 0.001), rounded_key(n[2] / 0.001),
                         rounded_key(dot(n, a) / 0.01)},
                     r});
  }
  // Stable, so regions with equal keys keep their seed order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<PlanarRegion> sorted;
  sorted.reserve(regions.size());
  // Moves each region out; the moved-from vector is replaced on the next line.
  for (const auto& k : keyed) sorted.push_back(std::move(regions[k.second]));
  regions = std::move(sorted);
}

SolidRegions cluster_planar_regions(const SceneSolid& solid, surfgrid::SurfaceMode mode,
                                    std::uint32_t surfgrid_version, double scene_min_z,
                                    double grid_size) {
  const std::size_t n = solid.triangle_count();
  SolidRegions out;
  out.surfgrid_version = surfgrid_version;
  // Degenerate triangles keep the zero normal and kept = 0, so they never seed or join a region.
  out.triangle_normals.resize(n, {0.0, 0.0, 0.0});
  std::vector<std::uint8_t> kept(n, 0);
  for (std::size_t t = 0; t < n; ++t) {
    const Vec3 a = vertex_at(solid.vertices, solid.triangles[3 * t]);
    const Vec3 e1 = sub(vertex_at(solid.vertices, solid.triangles[3 * t + 1]), a);
    const Vec3 e2 = sub(vertex_at(solid.vertices, solid.triangles[3 * t + 2]), a);
    const Vec3 c = cross(e1, e2);
    const double len = std::sqrt(c[2] * c[2] + (c[0] * c[0] + c[1] * c[1]));
    // A cross product shorter than kDegenerateNormal has no usable direction.
    if (len < kDegenerateNormal) continue;
    out.triangle_normals[t] = {c[0] / len, c[1] / len, c[2] / len};
    kept[t] = keeps(mode, surfgrid_version, out.triangle_normals[t][2]) ? 1 : 0;
  }

  const std::vector<std::uint64_t>& keys = solid.edges.keys;
  std::vector<std::uint8_t> visited(n, 0);
  std::deque<std::size_t> queue;
  for (std::size_t seed = 0; seed < n; ++seed) {
    if (!kept[seed] || visited[seed]) continue;
    // Every candidate is compared with the seed's normal and plane, not its neighbour's, so a
    // gently curving surface cannot creep into one region.
    const Vec3 ns = out.triangle_normals[seed];
    const double ds = dot(ns, centroid(solid, seed));
    PlanarRegion region{seed};
    visited[seed] = 1;
    queue.assign(1, seed);
    while (!queue.empty()) {
      const std::size_t t = queue.front();
      queue.pop_front();
      const std::uint32_t* corners = &solid.triangles[3 * t];
      for (int e = 0; e < 3; ++e) {
        // The equal-key run found by lower_bound lists every triangle using this edge. That
        // includes t itself, which is already visited, and several neighbours on a non-manifold
        // edge.
        const std::uint64_t key = mesh::edge_key(corners[e], corners[(e + 1) % 3]);
        auto at = std::lower_bound(keys.begin(), keys.end(), key);
        for (; at != keys.end() && *at == key; ++at) {
          const std::size_t m = solid.edges.faces[static_cast<std::size_t>(at - keys.begin())];
          if (visited[m] || !kept[m]) continue;
          if (dot(ns, out.triangle_normals[m]) < kCosFiveDegrees) continue;
          // The candidate's centroid must lie within kPlaneTolerance of the seed plane's offset.
          if (std::abs(dot(ns, centroid(solid, m)) - ds) > kPlaneTolerance) continue;
          visited[m] = 1;
          region.push_back(m);
          queue.push_back(m);
        }
      }
    }
    std::sort(region.begin(), region.end());
    out.regions.push_back(std::move(region));
  }

  // Frames are built after sorting so that frames[i] belongs to regions[i].
  sort_regions_canonical(out.regions, out.triangle_normals, solid.triangles, solid.vertices);
  out.frames = frame_region(solid, out.triangle_normals, out.regions, scene_min_z, grid_size,
                            surfgrid_version);
  return out;
}

}  // namespace om::synthesis
