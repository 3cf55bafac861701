/*
 * Lays a grid frame on each planar region of a solid. The seed triangle's first vertex becomes the
 * anchor and its normal the frame normal, and regions tilted more than halfway to horizontal that
 * sit near the scene floor get no frame. The in-plane axes follow a fixed rule for walls, or the
 * smallest enclosing rectangle of the projected corners for roofs and soffits. The corners then
 * fix the axis extents, the mean plane and the saturated cell counts.
 */
#include "synthesis/region_frame.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "synthesis/vec3.h"

namespace om::synthesis {
namespace {

constexpr Vec3 kUp{0.0, 0.0, 1.0};

// IEEE total order as an unsigned key (-0 before +0, NaNs at the ends by sign).
std::uint64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  // Negative values flip every bit, so a larger magnitude sorts lower. Non-negative ones gain the
  // top bit, so they sort above all negatives: -0 maps to 0x7FFF…F and +0 to 0x8000…0, so -0 comes
  // first.
  return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

double cross2(const std::array<double, 2>& o, const std::array<double, 2>& a,
              const std::array<double, 2>& b) {
  const double x = a[0] - o[0], y = a[1] - o[1];
  const double x2 = b[0] - o[0], y2 = b[1] - o[1];
  // The z component of (a - o) × (b - o): positive for a counter-clockwise turn, zero when
  // collinear.
  return x * y2 - y * x2;
}

// Extent over values, NaN ignored.
struct Span {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    // A NaN fails both comparisons and leaves the extent as it was; with no values lo stays +inf
    // and hi -inf.
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
};

}  // namespace

std::uint64_t wide_cell_count(double cells) {
  std::uint64_t n = 0;
  // 2^64 and above saturate, and NaN fails both tests and ends as 0, then 1. Example: 3.0 gives 3,
  // while -2.0 or 0.0 gives 1.
  if (cells >= 18446744073709551616.0) n = std::numeric_limits<std::uint64_t>::max();
  else if (cells > 0) n = static_cast<std::uint64_t>(cells);
  return n == 0 ? 1 : n;
}

std::uint32_t cell_count(double cells) {
  std::uint32_t n = 0;
  // Anything above 2^32 - 1 saturates before the cast, so the conversion stays in range.
  if (cells > 4294967295.0) n = std::numeric_limits<std::uint32_t>::max();
  else if (cells > 0) n = static_cast<std::uint32_t>(cells);
  return n == 0 ? 1 : n;
}

std::array<double, 2> min_rectangle_direction(std::vector<std::array<double, 2>> points) {
  using P = std::array<double, 2>;
  std::sort(points.begin(), points.end(), [](const P& a, const P& b) {
    const auto ax = total_order_key(a[0]), bx = total_order_key(b[0]);
    if (ax != bx) return ax < bx;
    return total_order_key(a[1]) < total_order_key(b[1]);
  });
  std::vector<P> distinct;
  distinct.reserve(points.size());
  for (const P& p : points) {
    if (!distinct.empty() && distinct.back()[0] == p[0] && distinct.back()[1] == p[1]) continue;
    distinct.push_back(p);
  }
  std::array<double, 2> d{1.0, 0.0};
  if (distinct.size() < 2) return d;
  std::vector<P> hull;
  // Two distinct points are their own hull. Three or more go through the lower chain, which pops
  // non-left turns, so collinear points drop out.
  if (distinct.size() == 2) {
    hull = distinct;
  } else {
    hull.reserve(2 * distinct.size());
    for (const P& p : distinct) {
      while (hull.size() >= 2 && cross2(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
      hull.push_back(p);
    }
    // The upper chain goes on above the lower one, which it never pops into.
    const std::size_t floor = hull.size() + 1;
    for (std::size_t i = distinct.size() - 1; i-- > 0;) {
      const P& p = distinct[i];
      while (hull.size() >= floor && cross2(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
      hull.push_back(p);
    }
    hull.pop_back();  // the first point again
  }
  // Collinear input keeps only its end points: (0,0),(1,0),(2,0) leaves (0,0),(2,0), whose edge
  // scores area 0.
  if (hull.size() < 2) return d;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const P& a = hull[i];
    const P& b = hull[(i + 1) % hull.size()];
    double ex = b[0] - a[0], ey = b[1] - a[1];
    const double len = std::sqrt(ex * ex + ey * ey);
    if (len < 1e-12) continue;
    ex /= len;
    ey /= len;
    Span along, across;
    for (const P& q : hull) {
      along.add(q[0] * ex + q[1] * ey);
      // along is the projection on the edge and across the signed distance from it; their extents
      // give the rectangle aligned with this edge.
      across.add(ex * q[1] - ey * q[0]);
    }
    const double area = (along.hi - along.lo) * (across.hi - across.lo);
    // Strictly smaller keeps the first of equal areas: for a unit square the first hull edge,
    // (0,0) to (1,0), wins with d = (1, 0).
    if (area < best) {
      best = area;
      d = {ex, ey};
    }
  }
  return d;
}

std::vector<std::optional<RegionFrame>> frame_region(
    const SceneSolid& solid, std::span<const std::array<double, 3>> triangle_normals,
    std::span<const std::vector<std::size_t>> regions, double scene_min_z, double grid_size,
    std::uint32_t surfgrid_version) {
  std::vector<std::optional<RegionFrame>> frames;
  frames.reserve(regions.size());
  for (const std::vector<std::size_t>& region : regions) {
    // Each region must be non-empty: its first triangle seeds the anchor and the normal for the
    // whole region.
    const std::size_t seed = region.front();
    const Vec3 o = vertex_at(solid.vertices, solid.triangles[3 * seed]);
    const Vec3 n = normalize(triangle_normals[seed]);
    const double nz = n[2];
    const auto corner = [&](std::size_t t, int k) {
      return vertex_at(solid.vertices, solid.triangles[3 * t + static_cast<std::size_t>(k)]);
    };

    if (std::abs(nz) > 0.5) {
      Span z;
      for (const std::size_t t : region) {
        for (int k = 0; k < 3; ++k) z.add(corner(t, k)[2]);
      }
      if (nz < -0.5) {
        if (scene_min_z + kGroundClearance >= z.hi) {
          frames.emplace_back();
          continue;
        }
      } else {
        // From version 7 a roof is judged by its highest corner, before that by its lowest. With
        // scene_min_z 0 and corners from 0.3 to 0.8, version 7 frames it (0.5 < 0.8) and version 6
        // drops it (0.5 >= 0.3).
        const double h = surfgrid_version >= 7 ? z.hi : z.lo;
        if (scene_min_z + kGroundClearance >= h) {
          frames.emplace_back();
          continue;
        }
      }
    }

    Vec3 u, v;
    if (std::abs(nz) <= 0.5) {
      u = normalize(cross(kUp, n));
      v = normalize(cross(n, u));
    } else {
      // Near-flat planes have no usable up × n, so the world x axis serves as the reference.
      const Vec3 r = std::abs(nz) < 0.999 ? normalize(cross(kUp, n)) : Vec3{1.0, 0.0, 0.0};
      const Vec3 s = normalize(cross(n, r));
      std::vector<std::array<double, 2>> points;
      points.reserve(3 * region.size());
      for (const std::size_t t : region) {
        for (int k = 0; k < 3; ++k) {
          const Vec3 rel = sub(corner(t, k), o);
          points.push_back({dot(r, rel), dot(s, rel)});
        }
      }
      const auto d = min_rectangle_direction(std::move(points));
      u = normalize({d[0] * r[0] + d[1] * s[0], d[0] * r[1] + d[1] * s[1], d[0] * r[2] + d[1] * s[2]});
      v = normalize(cross(n, u));
    }

    Span us, vs;
    double plane_sum = 0.0;
    for (const std::size_t t : region) {
      for (int k = 0; k < 3; ++k) {
        const Vec3 p = corner(t, k);
        const Vec3 rel = sub(p, o);
        us.add(dot(u, rel));
        vs.add(dot(v, rel));
        // Every triangle corner counts, so a vertex shared by several triangles weighs more in the
        // mean plane.
        plane_sum += dot(n, p);
      }
    }
    const double mean = plane_sum / static_cast<double>(3 * region.size());
    const double shift = mean - dot(n, o);

    RegionFrame f;
    f.normal = n;
    f.u_axis = u;
    f.v_axis = v;
    f.anchor = o;
    f.plane_point = {o[0] + shift * n[0], o[1] + shift * n[1], o[2] + shift * n[2]};
    f.u_min = us.lo;
    f.v_min = vs.lo;
    // Example: an extent of 10.2 with grid_size 1 gives 11 cells; a zero extent gives 0, which is
    // raised to 1.
    const double cu = std::ceil((us.hi - us.lo) / grid_size);
    const double cv = std::ceil((vs.hi - vs.lo) / grid_size);
    f.nu_wide = wide_cell_count(cu);
    f.nv_wide = wide_cell_count(cv);
    f.nu = cell_count(cu);
    f.nv = cell_count(cv);
    f.is_roof = nz > 0.5;
    f.is_downward = nz < -0.5;
    frames.push_back(f);
  }
  return frames;
}

}  // namespace om::synthesis
