#pragma once
// Positions as the cleaning passes read them: flat x y z triples of f32 or f64, every coordinate
// widened exactly to f64 before any arithmetic, so both position types take the same decisions.
// Every formula here is written in the one evaluation order the results depend on.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace om::mesh {

struct Vec3 {
  double x, y, z;
};

inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline double norm(const Vec3& a) { return std::sqrt((a.x * a.x + a.y * a.y) + a.z * a.z); }

template <class T>
class Positions {
 public:
  explicit Positions(std::span<const T> flat) : p_(flat.data()), n_(flat.size() / 3) {}
  std::size_t size() const { return n_; }
  Vec3 operator[](std::uint32_t i) const {
    const T* q = p_ + std::size_t{i} * 3;
    return {static_cast<double>(q[0]), static_cast<double>(q[1]), static_cast<double>(q[2])};
  }

 private:
  const T* p_;
  std::size_t n_;
};

// Twice the triangle's area vector: (P1 - P0) x (P2 - P0). A flip negates it exactly.
template <class T>
Vec3 face_normal(const Positions<T>& p, const std::uint32_t* c) {
  const Vec3 p0 = p[c[0]];
  return cross(p[c[1]] - p0, p[c[2]] - p0);
}

// Corners (c0, c1, c2) become (c0, c2, c1).
inline void flip_face(std::uint32_t* c) {
  const std::uint32_t t = c[1];
  c[1] = c[2];
  c[2] = t;
}

inline bool has_directed_edge(const std::uint32_t* c, std::uint32_t a, std::uint32_t b) {
  return (c[0] == a && c[1] == b) || (c[1] == a && c[2] == b) || (c[2] == a && c[0] == b);
}

inline bool corners_distinct(const std::uint32_t* c) {
  return c[0] != c[1] && c[1] != c[2] && c[0] != c[2];
}

}  // namespace om::mesh
