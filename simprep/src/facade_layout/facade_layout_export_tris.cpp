/*
 * Computes the cell geometry that the export writer and reader share. A cell's centre is its row
 * and column scaled by the grid size along the frame's v and u axes from the origin. Its four
 * corners lie half a grid step away along each axis, and the two triangles use these corners
 * narrowed to binary32.
 */
#include "facade_layout/facade_layout_export_tris.h"

#include <cmath>

#include "core/f32_round.h"

namespace om::facade_layout {

float narrow_f32(double v) { return static_cast<float>(round_to_f32(v)); }

Vec3 export_cell_centre(const synthesis::SurfaceFrame& frame, std::uint64_t row, std::uint64_t column) {
  const double g = frame.grid_size;
  // For example, row 2 with grid size 0.5 gives rg = 1.0.
  const double rg = static_cast<double>(row) * g;
  const double sg = static_cast<double>(column) * g;
  Vec3 c{};
  for (int k = 0; k < 3; ++k) c[k] = rg * frame.v_axis[k] + (sg * frame.u_axis[k] + frame.origin[k]);
  return c;
}

std::array<float, 18> derived_cell_triangles(const synthesis::SurfaceFrame& frame, const Vec3& centre) {
  const double h = frame.grid_size * 0.5;
  const auto& u = frame.u_axis;
  const auto& v = frame.v_axis;
  Vec3 p1{}, p2{}, p3{}, p4{};
  for (int k = 0; k < 3; ++k) {
    p1[k] = (centre[k] - h * u[k]) + (-h) * v[k];
    p2[k] = (centre[k] + h * u[k]) + (-h) * v[k];
    p3[k] = (centre[k] + h * u[k]) + h * v[k];
    p4[k] = (centre[k] - h * u[k]) + h * v[k];
  }
  std::array<float, 18> out{};
  // P1 and P3 appear in both triangles, so they share the diagonal P1–P3 and have the same winding
  // in the u-v plane.
  const Vec3* order[6] = {&p1, &p2, &p3, &p1, &p3, &p4};
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < 3; ++k) out[3 * i + k] = narrow_f32((*order[i])[k]);
  }
  return out;
}

// For example, offset -1 and grid size 2 give (1 + 1.5) + 0.1 = 2.6.
double export_bound(double offset, double grid_size) { return (std::fabs(offset) + 0.75 * grid_size) + 0.1; }

}  // namespace om::facade_layout
