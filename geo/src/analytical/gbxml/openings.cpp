/*
 * Reads the Opening elements of each host surface into OpeningRecords. For each one it works out a
 * polygon, checks it against the host, and resolves glazing values and a construction. Opening
 * types outside the known list are skipped with a warning. A polygon comes from the PlanarGeometry
 * loop, which may be given in world or host-local coordinates, or from a RectangularGeometry
 * placed on the host's frame. expand_openings later turns each record into one AnalyticalOpening
 * per side of its host. It winds each copy to face the same way as that side.
 */
#include "analytical/gbxml/openings.h"

#include <algorithm>
#include <cmath>

#include "analytical/gbxml/geometry.h"

namespace om::gbxml {
namespace {

using analytical::plane_to_world;
using analytical::polygon_normal_area;

// Appended to the id of every side after the first.
constexpr std::string_view kSecondSide = "#2";

struct OpeningTypeRow {
  std::string_view type;
  OpeningKind kind;
};
// SlidingDoor maps to Window, not Door; any type not listed yields no kind.
constexpr OpeningTypeRow kOpeningTypes[] = {
    {"FixedWindow", OpeningKind::Window},    {"OperableWindow", OpeningKind::Window},
    {"FixedSkylight", OpeningKind::Window},  {"OperableSkylight", OpeningKind::Window},
    {"SlidingDoor", OpeningKind::Window},    {"NonSlidingDoor", OpeningKind::Door},
};

std::optional<OpeningKind> opening_kind(std::optional<std::string_view> type) {
  if (!type) return std::nullopt;
  for (const OpeningTypeRow& r : kOpeningTypes) {
    if (r.type == *type) return r.kind;
  }
  return std::nullopt;
}

double dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3 minus(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// |n . (p - h0)|: how far p lies off the host plane.
double plane_distance(const HostFrame& f, Point3 p) { return std::fabs(dot(f.n, minus(p, f.h0))); }

}  // namespace

std::optional<OpeningPlacement> opening_placement(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  // Only "1" or "true" mean absolute; any other present value means relative; an absent attribute
  // stays undecided.
  if (*value == "1" || *value == "true") return OpeningPlacement::Absolute;
  return OpeningPlacement::Relative;
}

// The frame's base combines the smallest u and smallest v over the host's points with the plane
// offset d along the normal. That gives base = min_u·u + min_v·v + d·n, the corner where
// host-local coordinates start. host_polygon must hold at least one point.
HostFrame host_frame(std::span<const Point3> host_polygon, Point3 normal) {
  HostFrame f;
  f.n = normal;
  f.h0 = host_polygon[0];
  f.axes = analytical::plane_frame(normal);
  double min_u = dot(f.axes.u, host_polygon[0]);
  double min_v = dot(f.axes.v, host_polygon[0]);
  for (const Point3& p : host_polygon) {
    min_u = std::min(min_u, dot(f.axes.u, p));
    min_v = std::min(min_v, dot(f.axes.v, p));
  }
  const double d = dot(normal, f.h0);
  const Point3 u = f.axes.u;
  const Point3 v = f.axes.v;
  f.base = {min_u * u.x + min_v * v.x + d * normal.x, min_u * u.y + min_v * v.y + d * normal.y,
            min_u * u.z + min_v * v.z + d * normal.z};
  return f;
}

std::optional<Polygon> opening_polygon(ReadContext& ctx, ElementId opening,
                                       std::optional<OpeningPlacement> placement,
                                       const HostFrame& frame, std::string_view subject) {
  const XmlTree& tree = ctx.tree;
  if (const auto planar = tree.first_child(opening, XmlName::PlanarGeometry)) {
    const double scale = element_length_scale(ctx, *planar, subject);
    if (const auto loop = tree.first_child(*planar, XmlName::PolyLoop)) {
      Polygon points = read_poly_loop(tree, *loop, scale);
      if (points.size() >= 3) {
        // An explicit placement is followed as given; only an absent one is guessed below.
        bool relative = placement == OpeningPlacement::Relative;
        if (!placement) {
          const bool flat = std::all_of(points.begin(), points.end(),
                                        [](const Point3& p) { return p.z == 0; });
          const bool off = std::any_of(points.begin(), points.end(), [&](const Point3& p) {
            return plane_distance(frame, p) > kPlaneTolerance;
          });
          // Guessed relative only when every z is 0 and some point lies off the host plane, e.g. a
          // loop at z = 0 whose host wall lies in y = 5 (all host points with y = 5). Those points
          // sit off the wall's plane, so they are read as host-local.
          if (flat && off) {
            ctx.warnings.add(AnalyticalWarning::OpeningCoordinatesGuessed, subject);
            relative = true;
          }
        }
        // Relative points are taken as host-local (u, v) and laid out from the host's base corner.
        if (relative) points = plane_to_world(points, frame.base, frame.axes);
        // A loop with no normal or area falls through to RectangularGeometry.
        if (polygon_normal_area(points)) return points;
      }
    }
  }
  const auto rect = tree.first_child(opening, XmlName::RectangularGeometry);
  if (!rect) return std::nullopt;
  const double scale = element_length_scale(ctx, *rect, subject);
  Point3 origin{0.0, 0.0, 0.0};
  if (const auto point = tree.first_child(*rect, XmlName::CartesianPoint)) {
    // A missing or unreadable origin leaves it at (0,0,0).
    origin = read_cartesian_point(tree, *point, scale).value_or(origin);
  }
  std::optional<Polygon> local = rect_local_polygon(tree, *rect, scale);
  if (!local) return std::nullopt;
  Polygon placed;
  // Absolute places the rectangle at the world origin point on the host axes. Relative shifts it
  // by the origin's x and y within the host plane, drops z, and starts from the base corner.
  if (placement == OpeningPlacement::Absolute) {
    placed = plane_to_world(*local, origin, frame.axes);
  } else {
    for (Point3& p : *local) p = {origin.x + p.x, origin.y + p.y, 0.0};
    placed = plane_to_world(*local, frame.base, frame.axes);
  }
  if (!polygon_normal_area(placed)) return std::nullopt;
  // Counted only when the rectangle gives a polygon with area.
  ctx.warnings.add(AnalyticalWarning::RectangularGeometryUsed, subject);
  return placed;
}

std::vector<OpeningRecord> read_openings(ReadContext& ctx, const SurfaceStage& surfaces,
                                         const Thermal& thermal) {
  const XmlTree& tree = ctx.tree;
  WarningCollector& w = ctx.warnings;
  std::vector<OpeningRecord> out;
  // h is kept in each record so expand_openings can find the host's sides.
  for (std::size_t h = 0; h < surfaces.hosts.size(); ++h) {
    const HostSurface& host = surfaces.hosts[h];
    for (ElementId opening : tree.children(host.element)) {
      if (tree.name(opening) != XmlName::Opening) continue;
      const std::string_view id =
          tree.attribute(opening, XmlName::id).value_or(std::string_view{});
      const std::optional<OpeningKind> kind =
          opening_kind(tree.attribute(opening, XmlName::openingType));
      if (!kind) {
        w.add(AnalyticalWarning::OpeningAirIgnored, id);
        continue;
      }
      const std::optional<OpeningPlacement> placement =
          opening_placement(tree.attribute(opening, XmlName::coordinatesAbsolute));
      // The frame is rebuilt for each opening even when several share a host.
      const HostFrame frame = host_frame(surfaces.polygon(host.polygon), host.normal);
      std::optional<Polygon> polygon = opening_polygon(ctx, opening, placement, frame, id);
      if (!polygon) {
        w.add(AnalyticalWarning::OpeningNoGeometry, id);
        continue;
      }
      OpeningRecord r;
      // value() holds because opening_polygon returns only polygons with a normal and area.
      r.area = polygon_normal_area(*polygon).value().area;
      // The opening is still kept when it exceeds the host area times the slack; only a warning is
      // counted.
      if (r.area > host.area * kOpeningAreaSlack) w.add(AnalyticalWarning::OpeningLargerThanHost, id);
      double off = 0.0;
      // The largest distance of any vertex from the host plane decides the coplanarity warning.
      for (const Point3& p : *polygon) off = std::max(off, plane_distance(frame, p));
      if (off > kPlaneTolerance) w.add(AnalyticalWarning::OpeningNotCoplanar, id);

      const GlazingValues own = read_glazing_values(ctx, opening, id);
      GlazingValues typed;
      if (const auto type_ref = tree.attribute(opening, XmlName::windowTypeIdRef)) {
        const auto found = thermal.window_types.find(*type_ref);
        if (found == thermal.window_types.end()) {
          w.add(AnalyticalWarning::WindowTypeDangling, id);
        } else {
          typed = found->second;
        }
      }
      if (const auto ref = tree.attribute(opening, XmlName::constructionIdRef)) {
        if (thermal.construction_ids.contains(*ref)) {
          r.construction = std::string(*ref);
        } else {
          w.add(AnalyticalWarning::ConstructionDangling, id);
        }
      }
      r.ref = read_cad_ref(tree, opening);
      // vt is chosen on its own: the opening's value if present, else the window type's.
      r.vt = own.vt ? own.vt : typed.vt;
      // Values are not mixed between sources. An opening's own U brings its own SHGC, even an
      // absent one. An own SHGC alone leaves U absent. Only when neither is present do both come
      // from the window type, with CentreOfGlass set if either exists.
      if (own.u) {
        r.u = own.u;
        r.shgc = own.shgc;
        r.glazing_basis = GlazingBasis::WholeWindow;
      } else if (own.shgc) {
        r.shgc = own.shgc;
        r.glazing_basis = GlazingBasis::WholeWindow;
      } else {
        r.u = typed.u;
        r.shgc = typed.shgc;
        if (r.u || r.shgc) r.glazing_basis = GlazingBasis::CentreOfGlass;
      }
      r.id = std::string(id);
      r.polygon = std::move(*polygon);
      r.host = h;
      r.kind = *kind;
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::vector<AnalyticalOpening> expand_openings(std::vector<OpeningRecord> openings,
                                               const SurfaceStage& surfaces,
                                               std::span<const AnalyticalZone> zones) {
  std::vector<AnalyticalOpening> out;
  out.reserve(openings.size());
  for (OpeningRecord& r : openings) {
    const HostSurface& host = surfaces.hosts[r.host];
    const std::optional<analytical::NormalArea> own = polygon_normal_area(r.polygon);
    // One opening per record of the host; the first keeps the plain id.
    for (std::uint32_t k = 0; k < host.record_count; ++k) {
      const SurfaceRecord& side = surfaces.records[host.first_record + k];
      AnalyticalOpening o;
      o.id = k == 0 ? r.id : r.id + std::string(kSecondSide);
      o.ref = r.ref;
      o.zone = zones[side.zone].id;
      o.surface = side.id;
      o.kind = r.kind;
      o.area = r.area;
      o.normal = side.normal;
      o.boundary = side.boundary;
      if (side.adjacent_zone) o.adjacent_zone = zones[*side.adjacent_zone].id;
      o.u = r.u;
      o.shgc = r.shgc;
      o.vt = r.vt;
      o.glazing_basis = r.glazing_basis;
      o.construction = r.construction;
      // The last side takes the polygon by move; earlier sides copy it.
      Polygon polygon = k + 1 == host.record_count ? std::move(r.polygon) : r.polygon;
      // The winding is reversed when the polygon's own normal points against the side's normal, so
      // each copy faces the same way as its surface.
      if (own && dot(own->normal, side.normal) < 0) std::reverse(polygon.begin(), polygon.end());
      o.polygon = std::move(polygon);
      out.push_back(std::move(o));
    }
  }
  return out;
}

}  // namespace om::gbxml
