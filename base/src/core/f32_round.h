#pragma once
// Binary32 rounding of a double without the undefined cast: values beyond the binary32 range
// round to infinity at the midpoint between the largest float and 2^128 (ties to even, and the
// largest float's significand is odd, so the midpoint itself goes to infinity).

#include <cmath>
#include <limits>

namespace om {

// 2^128 - 2^103: the smallest magnitude that rounds to an infinite float.
inline constexpr double kF32Overflow = 340282356779733661637539395458142568448.0;
static_assert(kF32Overflow == 0x1.ffffffp+127);

// The nearest binary32 value (ties to even; overflow to infinity), widened back.
inline double round_to_f32(double v) {
  if (std::isnan(v)) return v;
  if (v >= kF32Overflow) return std::numeric_limits<double>::infinity();
  if (v <= -kF32Overflow) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(static_cast<float>(v));
}

// Whether v, rounded to binary32, is finite.
inline bool finite_as_f32(double v) { return std::fabs(v) < kF32Overflow; }

}  // namespace om
