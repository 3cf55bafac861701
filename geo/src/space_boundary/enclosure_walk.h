#pragma once
// A uniform grid of cubic cells over a set of triangles, and the walk of a ray through it: which
// of a list of directions leave the triangles' box without crossing a triangle listed in a cell
// they pass. It reads only triangles (nine binary64 corners each); what they belong to is the
// caller's business.
//
// The grid never has more than `kEnclosureMaxCells` cells: for a large scene the cell grows by
// half until the cells fit (the cell product saturates, so no extent wraps it). Listings are
// bounded too: past the triangles' share (`kEnclosureListingsPerTriangle` each, at least
// `kEnclosureListingsFloor` in all) the widest triangles are kept once on a side list with their
// cell box, and a walk tests them against the cells it passed, so every verdict is the one full
// listing would give.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace om::space_boundary {

using Point3 = std::array<double, 3>;
using Triangle9 = std::array<double, 9>;  // corners a, b, c as x, y, z

inline constexpr std::uint64_t kEnclosureMaxCells = 2097152;
inline constexpr std::uint64_t kEnclosureListingsPerTriangle = 64;
inline constexpr std::uint64_t kEnclosureListingsFloor = std::uint64_t{1} << 22;
inline constexpr double kCrossingMinT = 1e-6;
inline constexpr double kWalkDetEpsilon = 1e-14;
inline constexpr double kParallelAxis = 1e-15;

inline double dot3(const Point3& a, const Point3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
inline Point3 cross3(const Point3& a, const Point3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Point3 minus3(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

struct Crossing {
  double t = 0;
  bool exits = false;  // the direction points to the side the triangle faces
};

// Möller–Trumbore from origin o along d against the triangle at corner a with edges e1 = b - a and
// e2 = c - a: no crossing when |det| < det_epsilon, outside the triangle, or at t <= 1e-6.
inline std::optional<Crossing> ray_crossing(const Point3& o, const Point3& d, const Point3& a, const Point3& e1,
                                            const Point3& e2, double det_epsilon) {
  const Point3 p = cross3(d, e2);
  const double det = dot3(e1, p);
  if (std::abs(det) < det_epsilon) return std::nullopt;
  const double r = 1.0 / det;
  const Point3 s = minus3(o, a);
  const double u = dot3(s, p) * r;
  if (!(u >= 0.0 && u <= 1.0)) return std::nullopt;
  const Point3 q = cross3(s, e1);
  const double v = dot3(d, q) * r;
  if (v < 0.0 || u + v > 1.0) return std::nullopt;
  const double t = dot3(e2, q) * r;
  if (!(t > kCrossingMinT)) return std::nullopt;
  return Crossing{t, det < 0.0};
}

struct EnclosureGrid {
  Point3 origin{};
  double cell_size = 1;
  std::uint64_t nx = 1, ny = 1, nz = 1;
  std::vector<std::uint64_t> cell_start{0, 0};  // cells + 1
  std::vector<std::uint32_t> cell_triangles;     // ascending within a cell
  std::vector<double> edges;                     // a, b - a, c - a per triangle
  double max_length = 1;

  // A triangle past its share: listed nowhere, kept here with its cell box (inclusive).
  struct Wide {
    std::uint32_t triangle;
    std::array<std::uint64_t, 3> lo, hi;
  };
  std::vector<Wide> side;  // ascending by triangle

  std::uint64_t cell_count() const { return nx * ny * nz; }
};

// `listing_budget` replaces the default bound on listings (tests reach the side list with it).
EnclosureGrid enclosure_grid_init(std::span<const Triangle9> triangles,
                                  std::optional<std::uint64_t> listing_budget = std::nullopt);

// Directions of `directions`, in order, that leave from `origin` unblocked, counted until the
// count reaches `limit`.
std::uint64_t count_open_directions(const EnclosureGrid& grid, const Point3& origin,
                                    std::span<const Point3> directions, std::uint64_t limit);

// The cells a walk along `direction` passes, in order, whatever they list (none when the
// direction misses the box).
std::vector<std::array<std::uint64_t, 3>> enclosure_walk_cells(const EnclosureGrid& grid, const Point3& origin,
                                                               const Point3& direction);

}  // namespace om::space_boundary
