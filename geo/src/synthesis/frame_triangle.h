#pragma once
// One region triangle in its frame's coordinates, and what the occluder gate reads of the
// region being walked.

#include <array>
#include <cstdint>
#include <span>

namespace om::synthesis {

struct FrameTriangle {
  double ua, va, ub, vb, uc, vc;  // a, b, c in the mesh's order
  double umin, umax, vmin, vmax;  // NaN ignored
};

// The region's grid and point mapping, so that the gate places points on it as the walk does.
struct RegionGridView {
  std::uint32_t nv = 1, nu = 1;
  double u_min = 0, grid_size = 1, v_min = 0;
  std::span<const FrameTriangle> triangles;
  std::array<double, 3> plane_point{}, u_axis{}, v_axis{};
  double offset = 0;
  std::array<double, 3> normal{};
};

}  // namespace om::synthesis
