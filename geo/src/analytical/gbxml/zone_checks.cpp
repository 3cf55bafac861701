// The zone geometry checks declared in zones.h: normal orientation, space boundaries, and the
// zone walk (slivers, duplicates, floor area, volume, ground perimeter). Binary64 in the written
// order; the pair prefilters only skip work whose answer they already know.

#include <algorithm>
#include <cmath>

#include "analytical/gbxml/geometry.h"
#include "analytical/gbxml/surfaces.h"
#include "analytical/gbxml/zones.h"
#include "flat_table/growth_safe_table.h"
#include "synthesis/regions.h"

namespace om::gbxml {
namespace {

using analytical::Point2;
using analytical::point_in_projected_polygon;
using analytical::ProjectionAxes;
using analytical::surface_centroid;

// Suffix that without_second_sides strips, as many times as it repeats, from a surface id.
constexpr std::string_view kSecondSide = "#2";

double dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3 minus(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double length(Point3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Beyond this magnitude the rounding bound below no longer holds (products may overflow), and a
// vertex step along v below kTinyStep may lose its relative precision to underflow: such
// polygons are never skipped.
constexpr double kTrustedMagnitude = 1e150;
constexpr double kTinyStep = 1e-150;
// The interpolated crossing of an edge may stray this far outside the edge's u range: a few
// units in the last place of the largest magnitude, with ample margin.
constexpr double kRelativeSlack = 1e-9;
// Keeps the slack above zero when every u is 0, so a crossing at exactly the box edge is never
// ruled out.
constexpr double kAbsoluteSlack = 1e-100;

// The projected extent of a polygon and whether the skip is sound for it. A point with v below
// the lowest vertex or at or above the highest one meets no toggling edge; a point with u beyond
// the largest crossing toggles none, and one with u before the smallest toggles every edge that
// straddles v, which is always an even number.
struct ProjectedBox {
  ProjectionAxes axes = ProjectionAxes::XY;
  double min_u = 0, max_u = 0, min_v = 0, max_v = 0;
  double slack = 0;
  bool trusted = false;

  // Says outside only when the even-odd test would surely report the point outside, so a skipped
  // test never changes a crossing count.
  bool outside(Point3 q) const {
    // An untrusted box never rules anything out, so the caller always falls back to the full
    // polygon test.
    if (!trusted) return false;
    const Point2 p = analytical::project(q, axes);
    return p.v < min_v || p.v >= max_v || p.u > max_u + slack || p.u < min_u - slack;
  }
};

// Needs a non-empty polygon. Vertices are projected on the same axes as point_in_projected_polygon
// picks for the normal, so the box describes the polygon that test will see.
ProjectedBox projected_box(std::span<const Point3> polygon, Point3 normal) {
  ProjectedBox b;
  b.axes = analytical::projection_axes(normal);
  const Point2 first = analytical::project(polygon[0], b.axes);
  b.min_u = b.max_u = first.u;
  b.min_v = b.max_v = first.v;
  bool trusted = true;
  // Starting from the last vertex makes the closing edge's v step the first one checked.
  Point2 prev = analytical::project(polygon.back(), b.axes);
  for (const Point3& q : polygon) {
    const Point2 p = analytical::project(q, b.axes);
    b.min_u = std::min(b.min_u, p.u);
    b.max_u = std::max(b.max_u, p.u);
    b.min_v = std::min(b.min_v, p.v);
    b.max_v = std::max(b.max_v, p.v);
    const double step = std::fabs(p.v - prev.v);
    // Written negated so that a NaN or infinite coordinate also leaves the box untrusted.
    if (!(std::fabs(p.u) <= kTrustedMagnitude && std::fabs(p.v) <= kTrustedMagnitude)) {
      trusted = false;
    }
    // A zero step is a horizontal edge, which toggles nothing and is harmless; only a nonzero step
    // this small loses precision.
    if (step != 0 && step < kTinyStep) trusted = false;
    prev = p;
  }
  // The slack scales with u alone, as only the u bounds are padded. Example: u from -3 to 10 gives
  // magnitude 10 and slack 1e-8 + 1e-100.
  const double magnitude = std::max(std::fabs(b.min_u), std::fabs(b.max_u));
  b.slack = magnitude * kRelativeSlack + kAbsoluteSlack;
  b.trusted = trusted;
  return b;
}

// A wall's 3-D extent padded by the wall tolerance: a point outside it is farther than the
// tolerance from every edge of the wall.
struct PaddedBox {
  Point3 lo, hi;
  bool trusted = false;
  bool outside(Point3 p) const {
    return trusted && (p.x < lo.x || p.x > hi.x || p.y < lo.y || p.y > hi.y || p.z < lo.z ||
                       p.z > hi.z);
  }
};

// The pad covers the wall tolerance plus the rounding of coordinates up to the largest magnitude.
// With every coordinate under 1 it is about kWallTolerance, with only a tiny relative excess.
PaddedBox padded_box(std::span<const Point3> polygon) {
  PaddedBox b;
  b.lo = b.hi = polygon[0];
  double magnitude = 0;
  for (const Point3& p : polygon) {
    b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
    b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
    magnitude = std::max({magnitude, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }
  // Past kTrustedMagnitude the box stays usable but never reports outside.
  b.trusted = magnitude <= kTrustedMagnitude;
  const double pad = kWallTolerance * (1 + kRelativeSlack) + magnitude * kRelativeSlack;
  b.lo = {b.lo.x - pad, b.lo.y - pad, b.lo.z - pad};
  b.hi = {b.hi.x + pad, b.hi.y + pad, b.hi.z + pad};
  return b;
}

// Example: "F1#2#2" gives "F1", so both sides of a floor map to one id.
std::string_view without_second_sides(std::string_view id) {
  while (id.ends_with(kSecondSide)) id.remove_suffix(kSecondSide.size());
  return id;
}

// A surface of one zone, kept with its record index, its vertices and its normal.
struct ZoneSurface {
  std::size_t record;
  std::span<const Point3> polygon;
  Point3 normal;
};

}  // namespace

// Groups record indices by zone with a counting sort: count per zone one slot up, prefix-sum into
// offsets, then scatter with per-zone cursors. Example: zones [1, 0, 1] with two zones give
// offsets [0, 1, 3] and indices [1, 0, 2]. Each record's zone must be below zone_count.
ZoneSurfaceLists zone_surface_lists(const SurfaceStage& surfaces, std::size_t zone_count) {
  ZoneSurfaceLists lists;
  lists.offsets.assign(zone_count + 1, 0);
  for (const SurfaceRecord& r : surfaces.records) ++lists.offsets[r.zone + 1];
  for (std::size_t z = 0; z < zone_count; ++z) lists.offsets[z + 1] += lists.offsets[z];
  lists.indices.resize(surfaces.records.size());
  std::vector<std::size_t> next(lists.offsets.begin(), lists.offsets.end() - 1);
  for (std::size_t i = 0; i < surfaces.records.size(); ++i) {
    lists.indices[next[surfaces.records[i].zone]++] = i;
  }
  return lists;
}

// Area-weighted mean of the surface centroids. Example: area 1 at x 0 and area 3 at x 4 give x 3.
// An empty list, zero total area or NaN gives nullopt.
std::optional<Point3> zone_reference_point(const SurfaceStage& surfaces,
                                           std::span<const std::size_t> zone_surfaces) {
  double total = 0.0;
  Point3 sum{0.0, 0.0, 0.0};
  for (std::size_t i : zone_surfaces) {
    const SurfaceRecord& s = surfaces.records[i];
    const Point3 c = surface_centroid(surfaces.polygon(s.polygon), s.normal);
    total += s.area;
    sum = {sum.x + s.area * c.x, sum.y + s.area * c.y, sum.z + s.area * c.z};
  }
  if (!(total > 0)) return std::nullopt;
  return Point3{sum.x / total, sum.y / total, sum.z / total};
}

// Only a surface whose normal leans toward the zone's reference point is tested. A ray is cast
// from its centroid along its normal, and hits on the zone's other surfaces are counted. An odd
// count marks the normal as inward.
std::vector<std::size_t> orient_zone_normals(SurfaceStage& surfaces, std::size_t zone_count,
                                             WarningCollector& warnings, PairScan scan,
                                             RayStats* stats) {
  const ZoneSurfaceLists lists = zone_surface_lists(surfaces, zone_count);
  std::vector<std::size_t> marked;
  // What the inner loop reads of each surface of the zone, packed together.
  struct Other {
    Point3 normal;
    Point3 p0;
    ProjectedBox box;
    std::span<const Point3> polygon;
  };
  // Reused across zones, so its storage is allocated once for the largest zone.
  std::vector<Other> others;
  RayStats counted;
  for (std::uint32_t z = 0; z < zone_count; ++z) {
    const std::span<const std::size_t> members = lists.of(z);
    const std::optional<Point3> reference = zone_reference_point(surfaces, members);
    // A zone with no positive surface area has no reference point, and none of its surfaces is
    // tested.
    if (!reference) continue;
    others.clear();
    for (std::size_t o : members) {
      const SurfaceRecord& r = surfaces.records[o];
      const std::span<const Point3> polygon = surfaces.polygon(r.polygon);
      others.push_back({r.normal, polygon[0],
                        scan == PairScan::Boxed ? projected_box(polygon, r.normal) : ProjectedBox{},
                        polygon});
    }
    for (std::size_t si = 0; si < members.size(); ++si) {
      const Point3 n = others[si].normal;
      const Point3 c = surface_centroid(others[si].polygon, n);
      // A normal already pointing away from the reference, or too close to sideways, is taken as
      // outward and is not cast.
      if (!(dot(n, minus(*reference, c)) > kLeanTolerance)) continue;
      std::uint64_t crossings = 0;
      for (std::size_t oi = 0; oi < others.size(); ++oi) {
        if (oi == si) continue;
        const Other& o = others[oi];
        const double facing = dot(n, o.normal);
        // Planes nearly parallel to the ray are skipped; dividing by a tiny facing would send t
        // far away or to infinity.
        if (std::fabs(facing) < kLeanTolerance) continue;
        // t solves o.normal · (c + t n − p0) = 0, the ray's distance to the other surface's plane.
        const double t = dot(o.normal, minus(o.p0, c)) / facing;
        // Hits at or just behind the start are ignored; the negation also drops a NaN t.
        if (!(t > kLeanTolerance)) continue;
        const Point3 q{c.x + t * n.x, c.y + t * n.y, c.z + t * n.z};
        ++counted.tests;
        // An untrusted box (and every box of the plain scan) never says outside.
        if (o.box.outside(q)) {
          ++counted.skipped;
          continue;
        }
        if (point_in_projected_polygon(q, o.polygon, o.normal)) ++crossings;
      }
      if (crossings % 2 == 1) marked.push_back(members[si]);
    }
  }
  // Flips are applied only after every zone is scanned, so each ray test sees the normals as read,
  // not partly flipped.
  for (std::size_t i : marked) {
    SurfaceRecord& r = surfaces.records[i];
    r.polygon = surfaces.append(surfaces.polygon(r.polygon), true);
    r.normal = {-r.normal.x, -r.normal.y, -r.normal.z};
    warnings.add(AnalyticalWarning::NormalFlipped, r.id);
  }
  // stats is optional; tests counts candidate hits and skipped counts those the box ruled out.
  if (stats) *stats = counted;
  return marked;
}

// For each space, collects its second-level SpaceBoundary children with their zone index. The
// attribute must be exactly "true"; a boundary with no surfaceIdRef, PlanarGeometry or PolyLoop is
// skipped. Only the first PlanarGeometry and PolyLoop are read.
std::vector<SpaceBoundaryRecord> read_space_boundaries(ReadContext& ctx,
                                                       const DocumentZones& zones) {
  const XmlTree& tree = ctx.tree;
  std::vector<SpaceBoundaryRecord> out;
  for (std::uint32_t z = 0; z < zones.spaces.size(); ++z) {
    for (ElementId b : tree.children(zones.spaces[z].element)) {
      if (tree.name(b) != XmlName::SpaceBoundary) continue;
      if (tree.attribute(b, XmlName::isSecondLevelBoundary) != std::string_view("true")) continue;
      const std::optional<std::string_view> ref = tree.attribute(b, XmlName::surfaceIdRef);
      if (!ref) continue;
      const std::optional<ElementId> planar = tree.first_child(b, XmlName::PlanarGeometry);
      if (!planar) continue;
      const double scale = element_length_scale(ctx, *planar, *ref);
      const std::optional<ElementId> loop = tree.first_child(*planar, XmlName::PolyLoop);
      if (!loop) continue;
      out.push_back({*ref, z, read_poly_loop(tree, *loop, scale)});
    }
  }
  return out;
}

// Per zone, sums the areas of boundaries whose surfaceIdRef names a floor of that same zone. A
// zone with no such boundary stays nullopt, not 0, so its caller can tell a missing area from a
// zero one.
std::vector<std::optional<double>> boundary_floor_areas(
    const SurfaceStage& surfaces, std::span<const SpaceBoundaryRecord> boundaries,
    std::size_t zone_count) {
  std::vector<std::optional<double>> areas(zone_count);
  // Floor ids enter with their "#2" suffixes stripped; the boundary refs are looked up as they
  // stand.
  flat_table::Set<std::pair<std::uint32_t, std::string_view>> floors;
  for (const SurfaceRecord& r : surfaces.records) {
    if (r.kind == SurfaceKind::Floor) floors.insert({r.zone, without_second_sides(r.id)});
  }
  if (floors.empty()) return areas;
  for (const SpaceBoundaryRecord& b : boundaries) {
    if (!floors.contains(std::pair{b.zone, b.surface_id_ref})) continue;
    const auto na = analytical::polygon_normal_area(b.polygon);
    // Degenerate boundary polygons add nothing.
    if (!na) continue;
    areas[b.zone] = areas[b.zone].value_or(0.0) + na->area;
  }
  return areas;
}

std::optional<double> zone_floor_area(const SurfaceStage& surfaces,
                                      std::span<const std::size_t> zone_surfaces,
                                      std::optional<double> stated,
                                      std::optional<double> boundary_area, std::string_view zone_id,
                                      WarningCollector& warnings) {
  // -0.0 is the exact identity of addition, so one floor's area, even +0, passes through
  // unchanged; with no floors g stays non-positive and counts as unmeasured.
  double g = -0.0;
  for (std::size_t i : zone_surfaces) {
    const SurfaceRecord& s = surfaces.records[i];
    if (s.kind == SurfaceKind::Floor) g += s.area;
  }
  bool measured = g > 0;
  // A boundary area replaces the surface sum and counts as measured even when it is zero.
  if (boundary_area) {
    g = *boundary_area;
    measured = true;
  }
  if (stated) {
    const double a = *stated;
    // A stated area is always returned; it is only compared. Example: stated 100 and measured 110
    // differ by 0.1 relative, warned when that exceeds kStatedTolerance.
    if (measured && a > 0 && std::fabs((g - a) / a) > kStatedTolerance) {
      warnings.add(AnalyticalWarning::FloorAreaMismatch, zone_id);
    }
    return a;
  }
  if (!measured) return std::nullopt;
  warnings.add(AnalyticalWarning::FloorAreaFromGeometry, zone_id);
  return g;
}

std::optional<double> zone_volume(const SurfaceStage& surfaces,
                                  std::span<const std::size_t> zone_surfaces,
                                  std::optional<double> stated, std::string_view zone_id,
                                  WarningCollector& warnings) {
  bool closed = false;
  double v = 0.0;
  if (const std::optional<Point3> p = zone_reference_point(surfaces, zone_surfaces)) {
    double sum = 0.0;
    double total = 0.0;
    Point3 s_vec{0.0, 0.0, 0.0};
    for (std::size_t i : zone_surfaces) {
      const SurfaceRecord& s = surfaces.records[i];
      const Point3 c = surface_centroid(surfaces.polygon(s.polygon), s.normal);
      sum += s.area * dot(s.normal, minus(c, *p));
      total += s.area;
      s_vec = {s_vec.x + s.area * s.normal.x, s_vec.y + s.area * s.normal.y,
               s_vec.z + s.area * s.normal.z};
    }
    v = sum / 3;
    // Closed means the area-weighted normals nearly cancel and the volume is positive. An open
    // shell warns and returns the stated value, possibly nullopt, with no mismatch check.
    closed = length(s_vec) <= kClosureTolerance * total && v > 0;
  }
  if (!closed) {
    warnings.add(AnalyticalWarning::ZoneUnclosed, zone_id);
    return stated;
  }
  if (stated) {
    const double w = *stated;
    if (w > 0 && std::fabs((v - w) / w) > kStatedTolerance) {
      warnings.add(AnalyticalWarning::VolumeMismatch, zone_id);
    }
    return w;
  }
  warnings.add(AnalyticalWarning::VolumeFromGeometry, zone_id);
  return v;
}

// Adds the length of each ground-floor edge whose midpoint lies on an outdoor wall, within
// kWallTolerance of its plane and inside it or near one of its edges. Returns nullopt only without
// ground floors, and 0 when no edge matches.
std::optional<double> ground_perimeter(const SurfaceStage& surfaces,
                                       std::span<const std::size_t> zone_surfaces, PairScan scan) {
  std::vector<ZoneSurface> floors;
  std::vector<ZoneSurface> walls;
  for (std::size_t i : zone_surfaces) {
    const SurfaceRecord& s = surfaces.records[i];
    if (s.kind == SurfaceKind::Floor && s.boundary == Boundary::Ground) {
      floors.push_back({i, surfaces.polygon(s.polygon), s.normal});
    } else if (s.kind == SurfaceKind::Wall && s.boundary == Boundary::Outdoors) {
      walls.push_back({i, surfaces.polygon(s.polygon), s.normal});
    }
  }
  if (floors.empty()) return std::nullopt;
  std::vector<ProjectedBox> flat_boxes;
  std::vector<PaddedBox> boxes;
  if (scan == PairScan::Boxed) {
    for (const ZoneSurface& w : walls) {
      flat_boxes.push_back(projected_box(w.polygon, w.normal));
      boxes.push_back(padded_box(w.polygon));
    }
  }
  double perimeter = 0.0;
  for (const ZoneSurface& f : floors) {
    const std::size_t n = f.polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Point3 a = f.polygon[i];
      const Point3 b = f.polygon[(i + 1) % n];
      const Point3 m{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
      for (std::size_t wi = 0; wi < walls.size(); ++wi) {
        const ZoneSurface& w = walls[wi];
        const double d = dot(w.normal, minus(m, w.polygon[0]));
        if (std::fabs(d) > kWallTolerance) continue;
        // Moves the midpoint by d along the wall's normal onto the wall's plane.
        const Point3 h{m.x - d * w.normal.x, m.y - d * w.normal.y, m.z - d * w.normal.z};
        // Both boxes must rule the foot out: the flat box covers the polygon's interior, the
        // padded one the tolerance around its edges.
        if (scan == PairScan::Boxed && flat_boxes[wi].outside(h) && boxes[wi].outside(h)) continue;
        bool on = point_in_projected_polygon(h, w.polygon, w.normal);
        const std::size_t k = w.polygon.size();
        for (std::size_t e = 0; !on && e < k; ++e) {
          const Point3 p = w.polygon[e];
          const Point3 q = w.polygon[(e + 1) % k];
          const Point3 pq = minus(q, p);
          const double len2 = dot(pq, pq);
          double t = 0.0;
          // A zero-length edge keeps t at 0, so the distance is taken to its single point; the
          // clamp keeps the closest point on the segment.
          if (len2 != 0) t = std::clamp(dot(minus(h, p), pq) / len2, 0.0, 1.0);
          const Point3 closest{p.x + t * pq.x, p.y + t * pq.y, p.z + t * pq.z};
          on = length(minus(h, closest)) <= kWallTolerance;
        }
        if (on) {
          perimeter += length(minus(b, a));
          // An edge counts once, whatever number of walls it touches.
          break;
        }
      }
    }
  }
  return perimeter;
}

// Walks every zone for sliver, small and duplicate surfaces, then its floor area, volume and
// ground perimeter. boundary_areas needs one entry per space.
std::vector<ZoneFigures> check_zones(const DocumentZones& zones, const SurfaceStage& surfaces,
                                     std::span<const std::optional<double>> boundary_areas,
                                     WarningCollector& warnings) {
  const ZoneSurfaceLists lists = zone_surface_lists(surfaces, zones.spaces.size());
  std::vector<ZoneFigures> out(zones.spaces.size());
  flat_table::Set<DuplicateKey> keys;
  std::uint64_t small = 0;
  std::string_view first_small;
  for (std::uint32_t z = 0; z < zones.spaces.size(); ++z) {
    const SpaceRecord& space = zones.spaces[z];
    const std::string_view zone_id = space.zone.id;
    const std::span<const std::size_t> members = lists.of(z);
    if (members.empty()) warnings.add(AnalyticalWarning::ZoneNoSurfaces, zone_id);
    // Cleared per zone, so duplicates are only found within one zone.
    keys.clear();
    for (std::size_t i : members) {
      const SurfaceRecord& s = surfaces.records[i];
      if (s.area < kSliverArea) warnings.add(AnalyticalWarning::Sliver, s.id);
      if (s.area < kSmallArea) {
        // Small surfaces are counted over all zones, and the first one's id is kept for the single
        // warning after the walk.
        if (small++ == 0) first_small = s.id;
      }
      const Point3 c = surface_centroid(surfaces.polygon(s.polygon), s.normal);
      // Two surfaces are duplicates when their centroids and areas, scaled by 100, give equal
      // rounded keys.
      const DuplicateKey key{synthesis::rounded_key(100 * c.x), synthesis::rounded_key(100 * c.y),
                             synthesis::rounded_key(100 * c.z),
                             synthesis::rounded_key(100 * s.area)};
      if (!keys.insert(key).second) warnings.add(AnalyticalWarning::DuplicateSurface, s.id);
    }
    ZoneFigures& f = out[z];
    f.floor_area = zone_floor_area(surfaces, members, space.stated_area, boundary_areas[z], zone_id,
                                   warnings);
    // An empty zone takes its stated volume with no warning and keeps the default ground
    // perimeter. Its floor area is still computed, as a boundary area may supply it.
    if (members.empty()) {
      f.volume = space.stated_volume;
    } else {
      f.volume = zone_volume(surfaces, members, space.stated_volume, zone_id, warnings);
      f.ground_perimeter = ground_perimeter(surfaces, members);
    }
  }
  if (small >= kSmallSurfaceCount) warnings.add_warning(AnalyticalWarning::SmallSurfaces, small, first_small);
  return out;
}

}  // namespace om::gbxml
