#pragma once
// The render buffers of a surface run: every column checked, in a fixed order, before anything
// is built; then one f32 frame record per surface around a common f64 anchor, the dims, and the
// rendered values (render_values.h).
//
//   auto built = surface_render::build_render_buffers(columns, allocate);
//
// The values and the validity bitmap go into storage the caller hands out once the checks have
// passed (the host's new arrays, zero-filled), so no cell is copied twice.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/result.h"
#include "surface_render/render_error.h"
#include "surface_render/render_values.h"

namespace om::surface_render {

inline constexpr std::uint32_t kMaxGridSide = 65535;

// The columns of a run of n surfaces (n = nu.size()), read in place.
struct RenderColumns {
  std::span<const double> origin, u_axis, v_axis, grid_size;
  std::span<const std::uint32_t> nu, nv, cell_offsets;
  std::span<const float> outline;
  std::span<const std::uint32_t> outline_offsets;
  ValueColumn values;
};

// Zero-filled storage for the values (cells floats, or cells halves when `f32` is false) and
// for the bitmap (ceil(cells / 8) bytes).
struct RenderTargets {
  std::span<std::uint8_t> values;
  std::span<std::uint8_t> validity;
};
using AllocateTargets = std::function<RenderTargets(bool f32, std::size_t cells, std::size_t validity_bytes)>;

struct SurfaceRenderBuffers {
  bool f32 = true;
  std::vector<float> frames;          // 9 per surface
  std::vector<std::uint32_t> dims;    // nu, nv, first cell per surface
  std::array<double, 3> anchor{};
  ValueRange range;                   // value_min, value_max, any_valid
};

Result<SurfaceRenderBuffers, SurfaceRenderError> build_render_buffers(const RenderColumns& columns,
                                                                      const AllocateTargets& allocate);

// The three components of triple i of a flat (x, y, z) column are all finite.
inline bool triple_is_finite(std::size_t i, std::span<const double> xyz) {
  return std::isfinite(xyz[3 * i]) && std::isfinite(xyz[3 * i + 1]) && std::isfinite(xyz[3 * i + 2]);
}

}  // namespace om::surface_render
