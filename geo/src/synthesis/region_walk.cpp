/*
 * Supplies the geometry of the region walk: triangles projected into frame coordinates with
 * per-triangle bounds, a cell square clipped against a triangle by Sutherland–Hodgman using inside
 * and crossing, and triangles flattened into grid-unit outline floats.
 */
#include "synthesis/region_walk.h"

#include <limits>
#include <utility>

namespace om::synthesis {
namespace {

void add_extent(double x, double& lo, double& hi) {
  if (x < lo) lo = x;
  if (x > hi) hi = x;
}

// Whether p lies inside (or on) the directed edge e -> f.
bool inside(const UV& e, const UV& f, const UV& p) {
  // For a counter-clockwise triangle, a point left of or on every edge is inside.
  return detail::cross_uv(f[0] - e[0], f[1] - e[1], p[0] - e[0], p[1] - e[1]) >= 0;
}

UV crossing(const UV& e, const UV& f, const UV& g, const UV& h) {
  const double du = f[0] - e[0], dv = f[1] - e[1];
  const double denominator = dv * (h[0] - g[0]) - du * (h[1] - g[1]);
  // Near-parallel lines return g rather than divide by almost zero.
  if (std::abs(denominator) < kTinyDenominator) return g;
  // t places the crossing on g → h where the cross product with e → f vanishes.
  const double t = (dv * (e[0] - g[0]) - du * (e[1] - g[1])) / denominator;
  return {g[0] + (h[0] - g[0]) * t, g[1] + (h[1] - g[1]) * t};
}

}  // namespace

std::vector<FrameTriangle> project_region(std::span<const double> vertices,
                                          std::span<const std::uint32_t> triangles,
                                          std::span<const std::size_t> region, const RegionFrame& frame) {
  std::vector<FrameTriangle> out;
  out.reserve(region.size());
  for (const std::size_t t : region) {
    double uv[6];
    for (std::size_t k = 0; k < 3; ++k) {
      const Vec3 rel = sub(vertex_at(vertices, triangles[3 * t + k]), frame.anchor);
      uv[2 * k] = dot(frame.u_axis, rel);
      uv[2 * k + 1] = dot(frame.v_axis, rel);
    }
    // The four bounds are placeholders, set just below.
    FrameTriangle f{uv[0], uv[1], uv[2], uv[3], uv[4], uv[5], 0, 0, 0, 0};
    f.umin = f.vmin = std::numeric_limits<double>::infinity();
    f.umax = f.vmax = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < 3; ++k) {
      add_extent(uv[2 * k], f.umin, f.umax);
      add_extent(uv[2 * k + 1], f.vmin, f.vmax);
    }
    out.push_back(f);
  }
  return out;
}

std::span<const UV> clip_cell_to_triangle(const std::array<UV, 4>& cell, const std::array<UV, 3>& tri,
                                          ClipScratch& scratch) {
  int in_first = 0;
  for (const UV& q : cell) in_first += inside(tri[0], tri[1], q) ? 1 : 0;
  // The square is convex, so all four corners outside one edge's half-plane put it wholly outside
  // the triangle.
  if (in_first == 0) return {};
  std::vector<UV>& current = scratch.a;
  current.assign(cell.begin(), cell.end());
  if (in_first == 4) {
    bool whole = true;
    for (const UV& q : cell) whole = whole && inside(tri[1], tri[2], q) && inside(tri[2], tri[0], q);
    // A square inside all three edges is returned unclipped from scratch.a.
    if (whole) return current;
  }
  std::vector<UV>* in = &scratch.a;
  std::vector<UV>* out = &scratch.b;
  for (std::size_t e = 0; e < 3; ++e) {
    const UV& ea = tri[e];
    const UV& eb = tri[(e + 1) % 3];
    out->clear();
    const std::vector<UV>& poly = *in;
    for (std::size_t k = 0; k < poly.size(); ++k) {
      const UV& h = poly[k];
      const UV& g = poly[k == 0 ? poly.size() - 1 : k - 1];
      const bool h_in = inside(ea, eb, h);
      const bool g_in = inside(ea, eb, g);
      // Sutherland–Hodgman step for the edge g → h: entering adds the crossing and h, staying
      // inside adds h, and leaving adds only the crossing.
      if (h_in) {
        if (!g_in) out->push_back(crossing(ea, eb, g, h));
        out->push_back(h);
      } else if (g_in) {
        out->push_back(crossing(ea, eb, g, h));
      }
    }
    // The two scratch vectors swap roles for each edge, so the result may live in either.
    std::swap(in, out);
    if (in->empty()) return {};
  }
  return *in;
}

std::vector<float> region_outline(std::span<const FrameTriangle> triangles, double u_min, double v_min,
                                  double grid_size) {
  std::vector<float> out;
  out.reserve(6 * triangles.size());
  for (const FrameTriangle& t : triangles) {
    for (const auto& [u, v] : {UV{t.ua, t.va}, UV{t.ub, t.vb}, UV{t.uc, t.vc}}) {
      // Grid units relative to the frame's lower corner: u = u_min + 2.5 g gives 2.5.
      out.push_back(static_cast<float>((u - u_min) / grid_size));
      out.push_back(static_cast<float>((v - v_min) / grid_size));
    }
  }
  return out;
}

}  // namespace om::synthesis
