/*
 * Polygon helpers of the analytical model, in plain double arithmetic on Point3.
 * polygon_normal_area sums fan cross products from the first vertex, so one sum gives both the
 * normal, whose sign follows the vertex order, and the area. surface_centroid walks the same fan
 * but weights each triangle by its signed area along a normal the caller supplies.
 * projection_axes, project and point_in_projected_polygon reduce a 3D point-in-polygon question to
 * 2D by dropping the normal's dominant coordinate.
 */
#include "analytical/geom.h"

#include <cmath>

namespace om::analytical {
namespace {

Point3 minus(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Point3 cross(Point3 a, Point3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double length(Point3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

}  // namespace

std::optional<NormalArea> polygon_normal_area(std::span<const Point3> points) {
  if (points.size() < 3) return std::nullopt;
  const Point3 p0 = points[0];
  Point3 n{0.0, 0.0, 0.0};
  // Starting at i = 0 adds only a zero term. For example the unit square
  // (0,0,0),(1,0,0),(1,1,0),(0,1,0) sums to N = (0,0,2), which gives normal (0,0,1) and area 1.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Point3 c = cross(minus(points[i], p0), minus(points[i + 1], p0));
    n = {n.x + c.x, n.y + c.y, n.z + c.z};
  }
  const double l = length(n);
  // Written as a negated comparison so that a NaN length, which comes from a non-finite
  // coordinate, is refused as well.
  if (!(l > kMinNormalLength)) return std::nullopt;
  return NormalArea{{n.x / l, n.y / l, n.z / l}, l / 2};
}

// Only the check is used; the polygon comes back unchanged, vertex order included.
std::optional<Polygon> polygon_with_area(Polygon points) {
  if (!polygon_normal_area(points)) return std::nullopt;
  return points;
}

PlaneAxes plane_frame(Point3 n) {
  // c is (0,0,1) x n: horizontal and perpendicular to n. For a near-vertical n it is near zero, so
  // U falls back to the x axis. For example n = (0,1,0) gives U = (-1,0,0) and V = n x U =
  // (0,0,1).
  const Point3 c{-n.y, n.x, 0.0};
  const double s = length(c);
  const Point3 u = s > kMinHorizontalLength ? Point3{c.x / s, c.y / s, c.z / s} : Point3{1, 0, 0};
  return {u, cross(n, u)};
}

Point3 azimuth_tilt_normal(double azimuth_degrees, double tilt_degrees) {
  const double a = azimuth_degrees * kDegreesToRadians;
  const double t = tilt_degrees * kDegreesToRadians;
  // For example azimuth 90 with tilt 90 gives roughly (1, 0, 0), a wall facing +x; tilt 0 gives
  // (0, 0, 1) for any azimuth.
  return {std::sin(a) * std::sin(t), std::cos(a) * std::sin(t), std::cos(t)};
}

Polygon plane_to_world(std::span<const Point3> local, Point3 origin, const PlaneAxes& axes) {
  Polygon out;
  out.reserve(local.size());
  for (const Point3& p : local) {
    // The local z is never read, so points off the local plane are flattened onto it.
    out.push_back({origin.x + p.x * axes.u.x + p.y * axes.v.x,
                   origin.y + p.x * axes.u.y + p.y * axes.v.y,
                   origin.z + p.x * axes.u.z + p.y * axes.v.z});
  }
  return out;
}

// m only sets the sign and size of each triangle's weight, so the notches of a non-convex polygon
// subtract. The resulting ratio does not depend on m's length, but the comparison with
// kMinCentroidWeight does.
Point3 surface_centroid(std::span<const Point3> polygon, Point3 m) {
  const std::size_t n = polygon.size();
  if (n >= 3) {
    const Point3 p0 = polygon[0];
    double weight = 0.0;
    Point3 sum{0.0, 0.0, 0.0};
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const Point3 a = polygon[i];
      const Point3 b = polygon[i + 1];
      const Point3 c = cross(minus(a, p0), minus(b, p0));
      const double w = (m.x * c.x + m.y * c.y + m.z * c.z) / 2;
      const Point3 centre{(p0.x + a.x + b.x) / 3, (p0.y + a.y + b.y) / 3, (p0.z + a.z + b.z) / 3};
      weight += w;
      sum = {sum.x + w * centre.x, sum.y + w * centre.y, sum.z + w * centre.z};
    }
    if (std::fabs(weight) > kMinCentroidWeight) {
      return {sum.x / weight, sum.y / weight, sum.z / weight};
    }
  }
  Point3 mean{0.0, 0.0, 0.0};
  for (const Point3& p : polygon) mean = {mean.x + p.x, mean.y + p.y, mean.z + p.z};
  const auto count = static_cast<double>(n);
  return {mean.x / count, mean.y / count, mean.z / count};
}

ProjectionAxes projection_axes(Point3 m) {
  const double ax = std::fabs(m.x);
  const double ay = std::fabs(m.y);
  const double az = std::fabs(m.z);
  // Ties go to YZ, then XZ, then XY; for example m = (1,1,0) drops x and keeps (y, z).
  if (az <= ax && ay <= ax) return ProjectionAxes::YZ;
  if (ay >= az) return ProjectionAxes::XZ;
  return ProjectionAxes::XY;
}

Point2 project(Point3 p, ProjectionAxes axes) {
  switch (axes) {
    case ProjectionAxes::YZ: return {p.y, p.z};
    case ProjectionAxes::XZ: return {p.x, p.z};
    case ProjectionAxes::XY: break;
  }
  return {p.x, p.y};
}

bool point_in_projected_polygon(Point3 q, std::span<const Point3> polygon, Point3 m) {
  if (polygon.empty()) return false;
  const ProjectionAxes axes = projection_axes(m);
  const Point2 qq = project(q, axes);
  bool inside = false;
  Point2 prev = project(polygon.back(), axes);
  for (const Point3& p : polygon) {
    const Point2 cur = project(p, axes);
    // An edge counts only when it straddles q's v, and the division is reached only in that case,
    // so a horizontal edge never divides by zero.
    if ((qq.v < cur.v) != (qq.v < prev.v) &&
        qq.u < cur.u + (qq.v - cur.v) * (prev.u - cur.u) / (prev.v - cur.v)) {
      inside = !inside;
    }
    prev = cur;
  }
  return inside;
}

}  // namespace om::analytical
