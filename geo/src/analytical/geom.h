#pragma once
// The polygon operations of the analytical building model: the fan normal and area of a
// polygon, the in-plane axes of a plane, the normal of an azimuth and a tilt, and placing local
// plane points in the world. Every formula runs in binary64 in the written order (the fan sum
// from 0.0, N / L, degrees times the one constant, libm's sine and cosine), so results match a
// reference computed the same way bit for bit.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace om::analytical {

struct Point3 {
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const Point3&, const Point3&) = default;
};

using Polygon = std::vector<Point3>;

// A fan cross-product sum no longer than this has no normal.
inline constexpr double kMinNormalLength = 1e-12;
// A plane whose normal leans less than this off vertical takes U = (1, 0, 0).
inline constexpr double kMinHorizontalLength = 1e-12;
inline constexpr double kDegreesToRadians = 0.017453292519943295;

struct NormalArea {
  Point3 normal;  // unit, by the right-hand rule of the point order
  double area = 0;
};

// N = sum over i of (p_i - p_0) x (p_(i+1) - p_0); the normal N / |N| and the area |N| / 2 when
// |N| > kMinNormalLength. Nothing for fewer than three points.
std::optional<NormalArea> polygon_normal_area(std::span<const Point3> points);

// The polygon when it has a normal; nothing otherwise.
std::optional<Polygon> polygon_with_area(Polygon points);

struct PlaneAxes {
  Point3 u;
  Point3 v;  // u x v = n
};

// U = ((0, 0, 1) x n) / its length (or (1, 0, 0) when that is too short), V = n x U.
PlaneAxes plane_frame(Point3 n);

// (sin a sin t, cos a sin t, cos t) with a and t in radians: azimuth from +y towards +x, tilt
// from facing up.
Point3 azimuth_tilt_normal(double azimuth_degrees, double tilt_degrees);

// Each local point (x, y, ignored z) as o + x U + y V.
Polygon plane_to_world(std::span<const Point3> local, Point3 origin, const PlaneAxes& axes);

// A signed sum below this (in m²) leaves the centroid to the plain vertex mean.
inline constexpr double kMinCentroidWeight = 1e-12;

// The area centroid of the fan triangles (p_0, p_i, p_(i+1)), each weighted by its signed area
// along m; the plain mean of the vertices when the weights cancel (or with fewer than three).
Point3 surface_centroid(std::span<const Point3> polygon, Point3 m);

// The two coordinates kept when the dominant axis of m is dropped: x wins ties with y and z, y
// wins ties with z.
enum class ProjectionAxes : std::uint8_t { YZ, XZ, XY };
ProjectionAxes projection_axes(Point3 m);
struct Point2 {
  double u = 0;
  double v = 0;
};
Point2 project(Point3 p, ProjectionAxes axes);

// The even-odd test of q against the polygon projected along m's dominant axis; no tolerance, so
// a point on an edge falls on either side.
bool point_in_projected_polygon(Point3 q, std::span<const Point3> polygon, Point3 m);

}  // namespace om::analytical
