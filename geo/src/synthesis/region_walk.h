#pragma once
// The grid walk of one framed region, written once: rows v outer, cells u inner; a cell becomes a
// candidate by the centre test or by its clipped coverage, passes the occluder gate and, with a
// terrain, the cull below it, and is then handed to the sink. What a kept cell does is the sink's
// business: the sensor build records it, a count only counts it.
//
// A sink provides:
//   bool wants_cell_tris() const;                 // lift the clipped pieces into 3D triangles
//   void origin(const std::array<double, 3>& p);  // the first cell's centre point, whatever its fate
//   void keep(std::uint64_t cell, const std::array<double, 3>& point, double coverage,
//             std::span<const float> cell_tris);
//   void miss(std::uint64_t cell);                // no candidate, or the gate said no
//   void cull(std::uint64_t cell);                // a candidate below the terrain

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "surfgrid/surfgrid_params.h"
#include "terrain/terrain_sampler.h"
#include "synthesis/frame_triangle.h"
#include "synthesis/occluder.h"
#include "synthesis/region_frame.h"
#include "synthesis/vec3.h"

namespace om::synthesis {

struct WalkContext {
  std::span<const double> vertices;
  std::span<const std::uint32_t> triangles;
  const surfgrid::SurfgridParams* params = nullptr;
  double grid_size = 1;  // the current one (doubled by coarsening)
  OccluderContext occluder;
  const terrain::TerrainSampler* terrain = nullptr;  // shared, read-only; none without a terrain
};

// A sensor lower than the terrain under it by more than this is culled.
inline constexpr double kClipEps = 0.1;

// Whether a sensor lies below the terrain: more than kClipEps under its sampled height, where the
// terrain has one. A point at or above its cell's height ceiling is never sampled.
inline bool below_terrain(const terrain::TerrainSampler& terrain, const std::array<double, 3>& point) {
  if (const auto ceiling = terrain::terrain_cell_ceiling(terrain, point[0], point[1]); ceiling && *ceiling <= point[2]) {
    return false;
  }
  const auto height = terrain::sample_terrain_height(terrain, point[0], point[1]);
  return height && point[2] < *height + -kClipEps;
}

inline constexpr double kBoundsSlack = 1e-9;
inline constexpr double kTinyDenominator = 1e-18;

using UV = std::array<double, 2>;

// The region's triangles in frame coordinates, in region order.
std::vector<FrameTriangle> project_region(std::span<const double> vertices,
                                          std::span<const std::uint32_t> triangles,
                                          std::span<const std::size_t> region, const RegionFrame& frame);

// Clips the counter-clockwise cell square against a counter-clockwise triangle; the polygon lives
// in `scratch` until its next use.
struct ClipScratch {
  std::vector<UV> a, b;
};
std::span<const UV> clip_cell_to_triangle(const std::array<UV, 4>& cell, const std::array<UV, 3>& tri,
                                          ClipScratch& scratch);

// The region's triangles in grid units, six binary32 values each.
std::vector<float> region_outline(std::span<const FrameTriangle> triangles, double u_min, double v_min,
                                  double grid_size);

namespace detail {

inline double cross_uv(double pu, double pv, double qu, double qv) { return pu * qv - pv * qu; }

// P(u, v): the mean plane's point at (u, v), moved by the offset along the normal.
inline std::array<double, 3> lift(const RegionFrame& f, double offset, double u, double v) {
  std::array<double, 3> p;
  for (int k = 0; k < 3; ++k) {
    p[static_cast<std::size_t>(k)] =
        ((f.plane_point[static_cast<std::size_t>(k)] + u * f.u_axis[static_cast<std::size_t>(k)]) +
         v * f.v_axis[static_cast<std::size_t>(k)]) +
        offset * f.normal[static_cast<std::size_t>(k)];
  }
  return p;
}

inline bool centre_inside(const FrameTriangle& t, double su, double sv) {
  const double e1 = cross_uv(su - t.ub, sv - t.vb, t.ua - t.ub, t.va - t.vb);
  const double e2 = cross_uv(su - t.uc, sv - t.vc, t.ub - t.uc, t.vb - t.vc);
  const double e3 = cross_uv(su - t.ua, sv - t.va, t.uc - t.ua, t.vc - t.va);
  const bool below = e1 < -kBoundsSlack || e2 < -kBoundsSlack || e3 < -kBoundsSlack;
  const bool above = e1 > kBoundsSlack || e2 > kBoundsSlack || e3 > kBoundsSlack;
  return !(below && above);
}

}  // namespace detail

template <class Sink>
void walk_region(const WalkContext& ctx, const RegionFrame& frame, std::span<const FrameTriangle> tris,
                 Sink& sink) {
  const surfgrid::SurfgridParams& params = *ctx.params;
  const double g = ctx.grid_size;
  const bool clipping = params.partial_cells;
  const bool lift_pieces = clipping && sink.wants_cell_tris();
  const double h = 0.5 * g;
  const double cell_area = g * g;

  // Counter-clockwise copies for the clipper.
  std::vector<std::array<UV, 3>> ccw;
  if (clipping) {
    ccw.reserve(tris.size());
    for (const FrameTriangle& t : tris) {
      const UV a{t.ua, t.va}, b{t.ub, t.vb}, c{t.uc, t.vc};
      if ((t.vc - t.va) * (t.ub - t.ua) < (t.vb - t.va) * (t.uc - t.ua)) ccw.push_back({a, c, b});
      else ccw.push_back({a, b, c});
    }
  }

  const RegionGridView view{frame.nv, frame.nu, frame.u_min, g, frame.v_min, tris,
                            frame.plane_point, frame.u_axis, frame.v_axis, params.offset, frame.normal};
  std::uint8_t memo = 2;
  std::vector<std::size_t> row;
  ClipScratch scratch;
  std::vector<float> pieces;
  std::uint64_t cell = 0;

  for (std::uint32_t j = 0; j < frame.nv; ++j) {
    const double sv = frame.v_min + g * (static_cast<double>(j) + 0.5);
    if (clipping) {
      row.clear();
      for (std::size_t k = 0; k < tris.size(); ++k) {
        if (tris[k].vmin - kBoundsSlack <= sv + h && sv - h <= tris[k].vmax + kBoundsSlack) row.push_back(k);
      }
    }
    for (std::uint32_t i = 0; i < frame.nu; ++i, ++cell) {
      const double su = frame.u_min + g * (static_cast<double>(i) + 0.5);
      if (cell == 0) sink.origin(detail::lift(frame, params.offset, su, sv));
      bool candidate = false;
      std::array<double, 3> point{};
      double coverage = 0;
      if (!clipping) {
        for (const FrameTriangle& t : tris) {
          if (!(t.umin - kBoundsSlack <= su && su <= t.umax + kBoundsSlack && t.vmin - kBoundsSlack <= sv &&
                sv <= t.vmax + kBoundsSlack)) {
            continue;
          }
          if (detail::centre_inside(t, su, sv)) {
            candidate = true;
            point = detail::lift(frame, params.offset, su, sv);
            break;
          }
        }
      } else {
        const double ulo = su - h, uhi = su + h, vlo = sv - h, vhi = sv + h;
        const std::array<UV, 4> square{UV{ulo, vlo}, UV{uhi, vlo}, UV{uhi, vhi}, UV{ulo, vhi}};
        double s = 0.0, cu = 0.0, cv = 0.0;
        pieces.clear();
        for (const std::size_t k : row) {
          const FrameTriangle& t = tris[k];
          if (!(t.umin - kBoundsSlack <= uhi && ulo <= t.umax + kBoundsSlack && t.vmin - kBoundsSlack <= vhi &&
                vlo <= t.vmax + kBoundsSlack)) {
            continue;
          }
          const std::span<const UV> poly = clip_cell_to_triangle(square, ccw[k], scratch);
          const std::size_t l = poly.size();
          double d = 0.0, lu = 0.0, lv = 0.0;
          for (std::size_t p = 0; p < l; ++p) {
            const UV& a = poly[p];
            const UV& b = poly[p + 1 == l ? 0 : p + 1];
            const double c = a[0] * b[1] - a[1] * b[0];
            d += c;
            lu += c * (a[0] + b[0]);
            lv += c * (a[1] + b[1]);
          }
          const double area = l >= 3 ? std::abs(d) * 0.5 : 0.0;
          // A piece without area adds nothing: neither coverage nor triangles.
          if (area <= 0) continue;
          double pu, pv;
          if (std::abs(d) < kTinyDenominator) {
            double su_sum = 0.0, sv_sum = 0.0;
            for (const UV& q : poly) {
              su_sum += q[0];
              sv_sum += q[1];
            }
            const double count = static_cast<double>(l);
            pu = su_sum / count;
            pv = sv_sum / count;
          } else {
            pu = lu / (3 * d);
            pv = lv / (3 * d);
          }
          s += area;
          cu += area * pu;
          cv += area * pv;
          if (lift_pieces && l > 2) {
            const auto p0 = detail::lift(frame, params.offset, poly[0][0], poly[0][1]);
            auto prev = detail::lift(frame, params.offset, poly[1][0], poly[1][1]);
            for (std::size_t q = 2; q < l; ++q) {
              const auto next = detail::lift(frame, params.offset, poly[q][0], poly[q][1]);
              for (const std::array<double, 3>* corner : std::array<const std::array<double, 3>*, 3>{&p0, &prev, &next}) {
                for (const double x : *corner) pieces.push_back(static_cast<float>(x));
              }
              prev = next;
            }
          }
        }
        coverage = std::min(s / cell_area, 1.0);
        // A cell without covered area never yields a sensor, whatever min_coverage says.
        if (coverage > params.min_coverage && s > 0) {
          candidate = true;
          point = detail::lift(frame, params.offset, cu / s, cv / s);
        }
      }
      if (!candidate || !sensor_is_exposed(frame.is_roof, frame.is_downward, ctx.occluder,
                                           params.surfgrid_version, point, memo, view)) {
        sink.miss(cell);
      } else if (ctx.terrain != nullptr && below_terrain(*ctx.terrain, point)) {
        sink.cull(cell);
      } else {
        sink.keep(cell, point, coverage, pieces);
      }
    }
  }
}

}  // namespace om::synthesis
