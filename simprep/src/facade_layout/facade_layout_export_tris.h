#pragma once
// The geometry of one grid cell that the export writer and reader share: its centre, its four
// corners and its two derived triangles, each in a fixed order of operations so that the reader
// regenerates every elided value bit for bit; and the quantization bound of a frame.

#include <array>
#include <cstdint>

#include "synthesis/synthesize.h"

namespace om::facade_layout {

using Vec3 = std::array<double, 3>;

// Cell c of the frame: row ⌊c / nu⌋, column c mod nu. `nu` must be at least 1.
Vec3 export_cell_centre(const synthesis::SurfaceFrame& frame, std::uint64_t row, std::uint64_t column);

// The nearest binary32 value, infinities beyond its range, without the undefined cast.
float narrow_f32(double v);

// P1 P2 P3, P1 P3 P4 (x, y, z each), rounded to binary32.
std::array<float, 18> derived_cell_triangles(const synthesis::SurfaceFrame& frame, const Vec3& centre);

// (|offset| + 0.75 g) + 0.1 for the frame's grid size g; usable when finite and above 0.
double export_bound(double offset, double grid_size);
inline bool usable_bound(double bound) { return bound > 0 && bound <= 1.7976931348623157e308; }

inline constexpr std::uint32_t kNoSensor = 0xFFFFFFFFu;

}  // namespace om::facade_layout
