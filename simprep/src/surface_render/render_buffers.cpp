/*
 * Checks render columns and builds the buffers a renderer draws from. check_lengths runs first so
 * that check_surfaces can index every column per surface. Byte sizes are then computed with
 * overflow checks, and the frames are recentred about a common anchor. Only after all that does
 * the caller's allocator run, so no target storage is asked for on a run that is refused.
 */
#include "surface_render/render_buffers.h"

#include <cmath>
#include <stdexcept>
#include <string_view>

#include "wire/mesh_blobs.h"

namespace om::surface_render {
namespace {

using Error = SurfaceRenderError;

Status<Error> check_lengths(const RenderColumns& c, std::size_t n) {
  std::size_t three_n = 0;
  // n == SIZE_MAX is refused because the offset columns need n + 1 entries.
  if (__builtin_mul_overflow(n, std::size_t{3}, &three_n) || n == SIZE_MAX) return fail(Error::too_large());
  const auto length = [](std::string_view name, std::size_t actual, std::size_t expected) -> Status<Error> {
    if (actual != expected) return fail(Error::column_length(name, actual, expected));
    return Ok{};
  };
  if (auto r = length("origin", c.origin.size(), three_n); !r) return r;
  // The axes are compared with the origin length, which has just been checked to be 3n.
  if (auto r = length("u_axis", c.u_axis.size(), c.origin.size()); !r) return r;
  if (auto r = length("v_axis", c.v_axis.size(), c.origin.size()); !r) return r;
  if (auto r = length("grid_size", c.grid_size.size(), n); !r) return r;
  if (auto r = length("nv", c.nv.size(), n); !r) return r;
  if (auto r = length("cell_offsets", c.cell_offsets.size(), n + 1); !r) return r;
  if (auto r = length("outline_offsets", c.outline_offsets.size(), n + 1); !r) return r;
  if (const auto* i16 = std::get_if<I16Column>(&c.values)) {
    // int16 values need a divisor in 1..1000000 and a bitmap of one bit per cell, rounded up: 10
    // cells need 2 bytes.
    if (i16->divisor < 1 || i16->divisor > 1000000) {
      return fail(Error::bad_values(render_fault(RenderFault::DivisorRange, i16->divisor)));
    }
    const std::size_t cells = i16->values.size();
    if (auto r = length("valid", i16->valid.size(), cells / 8 + (cells % 8 != 0)); !r) return r;
  }
  return Ok{};
}

Status<Error> check_surfaces(const RenderColumns& c, std::size_t n) {
  const std::uint64_t cells = value_count(c.values);
  // The cell offsets must run from 0 to the total cell count of the value column.
  if (c.cell_offsets[0] != 0 || c.cell_offsets[n] != cells) {
    return fail(Error::bad_frame(0, render_fault(RenderFault::CellOffsetEnds)));
  }
  if (c.outline_offsets[0] != 0) return fail(Error::bad_frame(0, render_fault(RenderFault::OutlineOffsetStart)));
  const std::uint64_t triangles = c.outline_offsets[n];
  // The outline must hold exactly 6 floats for each triangle the last offset counts.
  if (c.outline.size() != 6 * triangles) {
    return fail(Error::column_length("outline", c.outline.size(), 6 * triangles));
  }
  // Outline vertices, in cell units, may lie up to 0.001 outside [0, nu] by [0, nv] before they
  // are refused.
  const float margin = 0.001f;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t o0 = c.outline_offsets[i], o1 = c.outline_offsets[i + 1];
    // Offsets must never decrease, and no outline offset may pass the last one.
    if (o1 > triangles || c.cell_offsets[i] > c.cell_offsets[i + 1] || o0 > o1) {
      return fail(Error::bad_frame(i, render_fault(RenderFault::NotACut)));
    }
    const std::uint32_t nu = c.nu[i], nv = c.nv[i];
    if (nu > kMaxGridSide || nv > kMaxGridSide) {
      return fail(Error::bad_frame(i, render_fault(RenderFault::DimsTooLarge, nu, nv, kMaxGridSide)));
    }
    const std::uint64_t held = c.cell_offsets[i + 1] - c.cell_offsets[i];
    // Done in u64, so even 65535 * 65535 cells cannot wrap.
    const std::uint64_t expected = std::uint64_t{nu} * nv;
    if (held != expected) return fail(Error::bad_frame(i, render_fault(RenderFault::CellCount, held, expected)));
    if (!triple_is_finite(i, c.origin) || !triple_is_finite(i, c.u_axis) || !triple_is_finite(i, c.v_axis)) {
      return fail(Error::bad_frame(i, render_fault(RenderFault::NonFiniteAxis)));
    }
    const double g = c.grid_size[i];
    // Zero, negative and NaN grid sizes all fail.
    if (!std::isfinite(g) || !(g > 0)) {
      return fail(Error::bad_frame(i, render_fault(RenderFault::GridSize, 0, 0, 0, g)));
    }
    // A surface with cells but no triangles refuses as having no outline; a surface with nu * nv =
    // 0 may have none.
    if (o0 == o1 && expected > 0) return fail(Error::no_outline());
    const float s_max = static_cast<float>(nu) + margin, t_max = static_cast<float>(nv) + margin;
    // Steps through (s, t) vertex pairs. A NaN coordinate fails the negated comparison and
    // refuses.
    for (std::size_t k = 6 * std::size_t{o0}; k < 6 * std::size_t{o1}; k += 2) {
      const float s = c.outline[k], t = c.outline[k + 1];
      if (!(s >= -margin && s <= s_max && t >= -margin && t <= t_max)) {
        return fail(Error::bad_frame(i, render_fault(RenderFault::OutlineVertex)));
      }
    }
  }
  return Ok{};
}

}  // namespace

Result<SurfaceRenderBuffers, SurfaceRenderError> build_render_buffers(const RenderColumns& c,
                                                                      const AllocateTargets& allocate) {
  const std::size_t n = c.nu.size();
  if (auto r = check_lengths(c, n); !r) return fail(std::move(r).error());
  if (auto r = check_surfaces(c, n); !r) return fail(std::move(r).error());

  const std::size_t cells = value_count(c.values);
  const bool f32 = renders_f32(c.values);
  std::size_t value_bytes = 0, frame_floats = 0, dim_count = 0;
  // Each value takes 4 bytes as f32 and 2 as a half.
  if (__builtin_mul_overflow(cells, f32 ? std::size_t{4} : std::size_t{2}, &value_bytes) ||
      __builtin_mul_overflow(n, std::size_t{9}, &frame_floats) ||
      __builtin_mul_overflow(n, std::size_t{3}, &dim_count)) {
    return fail(SurfaceRenderError::too_large());
  }
  const std::size_t validity_bytes = cells / 8 + (cells % 8 != 0);

  // Frames: corners around their centroid, then the two scaled axes.
  SurfaceRenderBuffers out;
  out.f32 = f32;
  std::vector<double> corners(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double half = c.grid_size[i] * 0.5;
    for (std::size_t k = 0; k < 3; ++k) {
      // The corner lies half a grid size back from the origin along both axes. Example: origin
      // (10, 10, 0), unit axes x and y, grid 2, gives (9, 9, 0).
      corners[3 * i + k] = c.origin[3 * i + k] - half * (c.u_axis[3 * i + k] + c.v_axis[3 * i + k]);
    }
  }
  wire::Recentred recentred = wire::recenter_about_centroid(corners);
  // With no surfaces the anchor is zero.
  out.anchor = n == 0 ? std::array<double, 3>{0, 0, 0} : recentred.centroid;
  out.frames.resize(frame_floats);
  for (std::size_t i = 0; i < n; ++i) {
    float* f = out.frames.data() + 9 * i;
    const double g = c.grid_size[i];
    for (std::size_t k = 0; k < 3; ++k) {
      // Each record holds 9 floats: the corner relative to the anchor, then u and v each scaled by
      // grid_size.
      f[k] = recentred.local[3 * i + k];
      f[3 + k] = static_cast<float>(c.u_axis[3 * i + k] * g);
      f[6 + k] = static_cast<float>(c.v_axis[3 * i + k] * g);
    }
    for (std::size_t k = 0; k < 9; ++k) {
      // An f64 value that overflows to infinity as f32 refuses, naming the frame.
      if (!std::isfinite(f[k])) return fail(SurfaceRenderError::bad_frame(i, render_fault(RenderFault::FrameRecordF32)));
    }
  }
  out.dims.resize(dim_count);
  for (std::size_t i = 0; i < n; ++i) {
    out.dims[3 * i] = c.nu[i];
    out.dims[3 * i + 1] = c.nv[i];
    // The third dim is the surface's first cell index in the value column.
    out.dims[3 * i + 2] = c.cell_offsets[i];
  }

  // Storage is requested only after every check has passed; targets of any other size are a logic
  // error, not a refusal.
  const RenderTargets targets = allocate(f32, cells, validity_bytes);
  if (targets.values.size() != value_bytes || targets.validity.size() != validity_bytes) {
    throw std::logic_error("render targets of the wrong size");
  }
  out.range = render_all_values(c.values, targets.values, targets.validity);
  return out;
}

}  // namespace om::surface_render
