#pragma once
// The vector arithmetic of synthesis, in the one evaluation order its results depend on: a dot
// product is (x·x' + y·y') + z·z', a length the root of (x² + y²) + z².

#include <array>
#include <cmath>
#include <cstdint>
#include <span>

namespace om::synthesis {

using Vec3 = std::array<double, 3>;

inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double length(const Vec3& a) { return std::sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]); }
inline Vec3 normalize(const Vec3& a) {
  const double l = length(a);
  return {a[0] / l, a[1] / l, a[2] / l};
}

inline Vec3 vertex_at(std::span<const double> vertices, std::uint32_t index) {
  const std::size_t at = 3 * std::size_t{index};
  return {vertices[at], vertices[at + 1], vertices[at + 2]};
}

}  // namespace om::synthesis
