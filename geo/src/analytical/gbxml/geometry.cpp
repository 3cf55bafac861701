/*
 * Reads gbXML coordinate elements into polygons and points, with every length multiplied by the
 * given scale. read_poly_loop drops unusable points and repeated points. read_cartesian_point
 * reads a single point. rect_local_polygon builds a polygon in a RectangularGeometry's own plane.
 * surface_polygon first tries the PlanarGeometry's loop. If that loop has no normal and area, it
 * falls back to the RectangularGeometry's local polygon, placed by its origin and the normal from
 * Azimuth and Tilt, and records a warning in the shared context.
 */
#include "analytical/gbxml/geometry.h"

#include <cmath>
#include <limits>

#include "analytical/gbxml/zones.h"

namespace om::gbxml {
namespace {

using analytical::plane_frame;
using analytical::plane_to_world;
using analytical::polygon_normal_area;
using analytical::polygon_with_area;

// The test is per axis, not a distance: (0,0,0) and (5e-10,5e-10,5e-10) are near, while (0,0,0)
// and (2e-9,0,0) are not.
bool near(Point3 a, Point3 b) {
  return std::fabs(a.x - b.x) < kRepeatTolerance && std::fabs(a.y - b.y) < kRepeatTolerance &&
         std::fabs(a.z - b.z) < kRepeatTolerance;
}

}  // namespace

Polygon read_poly_loop(const XmlTree& tree, ElementId poly_loop, double scale) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  Polygon points;
  for (ElementId cp : tree.children(poly_loop)) {
    if (tree.name(cp) != XmlName::CartesianPoint) continue;
    double xyz[3] = {0.0, 0.0, 0.0};
    int count = 0;
    for (ElementId c : tree.children(cp)) {
      if (tree.name(c) != XmlName::Coordinate) continue;
      const std::optional<double> v = read_number(tree, c);
      // A Coordinate without a number becomes NaN rather than 0, so the finiteness check below
      // drops the whole point.
      xyz[count] = v ? *v * scale : kNaN;
      if (++count == 3) break;
    }
    // With exactly two Coordinates, xyz[2] keeps its initial 0, so the point lies at z = 0.
    if (count < 2) continue;
    const Point3 p{xyz[0], xyz[1], xyz[2]};
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    // Only consecutive repeats are collapsed; a point that repeats an earlier, non-adjacent point
    // is kept.
    if (!points.empty() && near(p, points.back())) continue;
    points.push_back(p);
  }
  while (points.size() >= 2 && near(points.back(), points.front())) points.pop_back();
  return points;
}

std::optional<Point3> read_cartesian_point(const XmlTree& tree, ElementId point, double scale) {
  double xyz[3] = {0.0, 0.0, 0.0};
  int count = 0;
  for (ElementId c : tree.children(point)) {
    if (tree.name(c) != XmlName::Coordinate) continue;
    const std::optional<double> v = read_number(tree, c);
    // Unlike read_poly_loop, one unreadable Coordinate rejects the whole point; missing
    // Coordinates stay 0.
    if (!v) return std::nullopt;
    xyz[count] = *v * scale;
    if (++count == 3) break;
  }
  return Point3{xyz[0], xyz[1], xyz[2]};
}

std::optional<Polygon> rect_local_polygon(const XmlTree& tree, ElementId rect, double scale) {
  if (const auto loop = tree.first_child(rect, XmlName::PolyLoop)) {
    Polygon points = read_poly_loop(tree, *loop, scale);
    // A loop that collapses to fewer than three points falls through to Width and Height.
    if (points.size() >= 3) return points;
  }
  const auto width = tree.first_child(rect, XmlName::Width);
  const auto height = tree.first_child(rect, XmlName::Height);
  if (!width || !height) return std::nullopt;
  const std::optional<double> w_number = read_number(tree, *width);
  const std::optional<double> h_number = read_number(tree, *height);
  if (!w_number || !h_number) return std::nullopt;
  const double w = *w_number * scale;
  const double h = *h_number * scale;
  // Corners run from the local origin in the z = 0 plane, e.g. w = 2 and h = 3 give (0,0), (2,0),
  // (2,3), (0,3).
  return Polygon{{0.0, 0.0, 0.0}, {w, 0.0, 0.0}, {w, h, 0.0}, {0.0, h, 0.0}};
}

std::optional<Polygon> surface_polygon(ReadContext& ctx, ElementId surface,
                                       std::string_view subject) {
  const XmlTree& tree = ctx.tree;
  if (const auto planar = tree.first_child(surface, XmlName::PlanarGeometry)) {
    const double scale = element_length_scale(ctx, *planar, subject);
    if (const auto loop = tree.first_child(*planar, XmlName::PolyLoop)) {
      Polygon points = read_poly_loop(tree, *loop, scale);
      // The loop is kept only when polygon_normal_area yields a normal and area; otherwise the
      // RectangularGeometry is tried.
      if (polygon_normal_area(points)) return points;
    }
  }
  const auto rect = tree.first_child(surface, XmlName::RectangularGeometry);
  if (!rect) return std::nullopt;
  // The scale is taken again from the RectangularGeometry itself, so its own unit applies rather
  // than the PlanarGeometry's.
  const double scale = element_length_scale(ctx, *rect, subject);
  const auto origin_el = tree.first_child(*rect, XmlName::CartesianPoint);
  if (!origin_el) return std::nullopt;
  const std::optional<Point3> origin = read_cartesian_point(tree, *origin_el, scale);
  if (!origin) return std::nullopt;
  const auto azimuth_el = tree.first_child(*rect, XmlName::Azimuth);
  const auto tilt_el = tree.first_child(*rect, XmlName::Tilt);
  if (!azimuth_el || !tilt_el) return std::nullopt;
  const std::optional<double> azimuth = read_number(tree, *azimuth_el);
  const std::optional<double> tilt = read_number(tree, *tilt_el);
  if (!azimuth || !tilt) return std::nullopt;
  const std::optional<Polygon> local = rect_local_polygon(tree, *rect, scale);
  if (!local) return std::nullopt;
  const Point3 n = analytical::azimuth_tilt_normal(*azimuth, *tilt);
  // The local polygon is laid into world space at the origin, on the plane frame of the
  // azimuth/tilt normal; polygon_with_area discards a result with no area.
  std::optional<Polygon> placed = polygon_with_area(plane_to_world(*local, *origin, plane_frame(n)));
  // The warning is counted only when the fallback actually produced a polygon.
  if (placed) ctx.warnings.add(AnalyticalWarning::RectangularGeometryUsed, subject);
  return placed;
}

}  // namespace om::gbxml
