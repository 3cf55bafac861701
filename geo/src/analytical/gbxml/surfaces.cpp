/*
 * Turns each Surface child of the Campus into side records, a shade polygon, or nothing, in
 * document order. For each Surface it looks up the class from surfaceType, collects its
 * AdjacentSpaceId children, reads its geometry, resolves the adjacent spaces to zone indices and
 * then picks a one-sided exterior, one-sided interior or two-sided path. Points are copied into
 * the stage's pool through SurfaceStage::append, and records, hosts and shades are appended to the
 * stage. The zones and the thermal stage must be read first: zone_index, spaces and
 * construction_ids are looked up here.
 */
#include "analytical/gbxml/surfaces.h"

#include <algorithm>

#include "analytical/gbxml/geometry.h"

namespace om::gbxml {
namespace {

// Appended to side B's id, so surface "s1" gives side ids "s1" and "s1#2".
constexpr std::string_view kSecondSide = "#2";
// Compared exactly: "True" or "1" does not count as exposed, and a missing attribute compares
// unequal.
constexpr std::string_view kTrue = "true";

struct ClassRow {
  std::string_view type;
  SurfaceClassRow row;
};
// Each type appears once, so the scan's order does not matter; read_surfaces reads a row's kind
// and boundary only for Exterior rows with one zone, so those fields of Interior and Shade rows go
// unused here.
constexpr ClassRow kClassRows[] = {
    {"ExteriorWall", {SurfaceClass::Exterior, SurfaceKind::Wall, Boundary::Outdoors}},
    {"Roof", {SurfaceClass::Exterior, SurfaceKind::Roof, Boundary::Outdoors}},
    {"ExposedFloor", {SurfaceClass::Exterior, SurfaceKind::Floor, Boundary::Outdoors}},
    {"RaisedFloor", {SurfaceClass::Exterior, SurfaceKind::Floor, Boundary::Outdoors}},
    {"SlabOnGrade", {SurfaceClass::Exterior, SurfaceKind::Floor, Boundary::Ground}},
    {"UndergroundWall", {SurfaceClass::Exterior, SurfaceKind::Wall, Boundary::Ground}},
    {"UndergroundSlab", {SurfaceClass::Exterior, SurfaceKind::Floor, Boundary::Ground}},
    {"UndergroundCeiling", {SurfaceClass::Exterior, SurfaceKind::Roof, Boundary::Ground}},
    {"InteriorWall", {SurfaceClass::Interior, SurfaceKind::Wall, Boundary::Adiabatic}},
    {"Ceiling", {SurfaceClass::Interior, SurfaceKind::Wall, Boundary::Adiabatic}},
    {"InteriorFloor", {SurfaceClass::Interior, SurfaceKind::Wall, Boundary::Adiabatic}},
    {"Air", {SurfaceClass::Interior, SurfaceKind::Wall, Boundary::Adiabatic}},
    {"Shade", {SurfaceClass::Shade, SurfaceKind::Wall, Boundary::Outdoors}},
};

struct KindRow {
  std::string_view type;
  SurfaceKind kind;
};
// The eleven building types from the class table; Air and Shade are absent, so a side typed with
// them falls back to the normal rule.
constexpr KindRow kKindRows[] = {
    {"ExteriorWall", SurfaceKind::Wall},     {"InteriorWall", SurfaceKind::Wall},
    {"UndergroundWall", SurfaceKind::Wall},  {"Roof", SurfaceKind::Roof},
    {"Ceiling", SurfaceKind::Roof},          {"UndergroundCeiling", SurfaceKind::Roof},
    {"SlabOnGrade", SurfaceKind::Floor},     {"RaisedFloor", SurfaceKind::Floor},
    {"ExposedFloor", SurfaceKind::Floor},    {"InteriorFloor", SurfaceKind::Floor},
    {"UndergroundSlab", SurfaceKind::Floor},
};

// The kind of one side: its side type when that names a kind, else its outward normal's z.
SurfaceKind side_kind(std::optional<std::string_view> side_type, double outward_z) {
  // A recognised side type wins even against the normal: a side typed "Roof" whose normal points
  // down is still a roof.
  if (side_type) {
    if (const std::optional<SurfaceKind> k = gbxml_surface_kind(*side_type)) return *k;
  }
  // With the cos 45 degree threshold, z = 0.8 gives Roof, z = -0.9 gives Floor and z = 0.5 gives
  // Wall.
  if (outward_z >= kRoofFloorCosine) return SurfaceKind::Roof;
  if (outward_z <= -kRoofFloorCosine) return SurfaceKind::Floor;
  return SurfaceKind::Wall;
}

// An unconditioned far zone gives unconditioned; a conditioned or unknown one gives surface.
Boundary side_boundary(const DocumentZones& zones, std::uint32_t far_zone) {
  // An empty optional compares unequal to false, so an unknown conditioned state gives Surface.
  // far_zone comes from zone_index, so it indexes spaces.
  const std::optional<bool> conditioned = zones.spaces[far_zone].zone.conditioned;
  return conditioned == false ? Boundary::Unconditioned : Boundary::Surface;
}

// One AdjacentSpaceId that named a known Space: its zone index and its own surfaceType, viewed in
// the tree.
struct Resolved {
  std::uint32_t zone;
  std::optional<std::string_view> side_type;
};

}  // namespace

// Linear scan; no match returns the default row, whose class is Ignored.
SurfaceClassRow surface_class(std::string_view surface_type) {
  for (const ClassRow& r : kClassRows) {
    if (r.type == surface_type) return r.row;
  }
  return {};
}

std::optional<SurfaceKind> gbxml_surface_kind(std::string_view surface_type) {
  for (const KindRow& r : kKindRows) {
    if (r.type == surface_type) return r.kind;
  }
  return std::nullopt;
}

// Example: with 8 points in the pool and a polygon viewing points[4..8), from is 4, the pool grows
// to 12 and indices 4..8 are copied to 8..12. vector::insert may not take iterators into the same
// vector, and the resize may reallocate and leave the span dangling. An empty polygon appends
// nothing and returns {size, 0}.
PointRange SurfaceStage::append(std::span<const Point3> polygon, bool reversed) {
  // The source may lie in the pool itself (a flip), so it is read by index after the resize.
  const std::size_t n = polygon.size();
  const std::size_t from =
      polygon.empty() || polygon.data() < points.data() ||
              polygon.data() >= points.data() + points.size()
          ? std::size_t(-1)
          : static_cast<std::size_t>(polygon.data() - points.data());
  const std::size_t begin = points.size();
  if (from == std::size_t(-1)) {
    points.insert(points.end(), polygon.begin(), polygon.end());
  } else {
    points.resize(begin + n);
    std::copy(points.begin() + static_cast<std::ptrdiff_t>(from),
              points.begin() + static_cast<std::ptrdiff_t>(from + n),
              points.begin() + static_cast<std::ptrdiff_t>(begin));
  }
  // Only the new copy is reversed, so the source range keeps its winding.
  if (reversed) {
    std::reverse(points.begin() + static_cast<std::ptrdiff_t>(begin), points.end());
  }
  return {begin, n};
}

void read_surfaces(ReadContext& ctx, const DocumentZones& zones, const Thermal& thermal,
                   SurfaceStage& out) {
  const XmlTree& tree = ctx.tree;
  WarningCollector& w = ctx.warnings;
  std::vector<AdjacentSpace> adjacent;
  std::vector<Resolved> resolved;
  // Only direct children of the Campus are read.
  for (ElementId surface : tree.children(zones.campus)) {
    if (tree.name(surface) != XmlName::Surface) continue;
    // A missing id gives an empty id, and warnings raised for this surface then have an empty
    // subject.
    const std::string_view id = tree.attribute(surface, XmlName::id).value_or(std::string_view{});
    const std::optional<std::string_view> type = tree.attribute(surface, XmlName::surfaceType);
    // A missing surfaceType takes the default row, so the surface is ignored.
    const SurfaceClassRow cls = type ? surface_class(*type) : SurfaceClassRow{};
    if (cls.cls == SurfaceClass::Ignored) {
      w.add(AnalyticalWarning::SurfaceIgnored, id);
      continue;
    }
    // Reused across surfaces to keep its allocation; cleared so each surface sees only its own
    // children.
    adjacent.clear();
    for (ElementId c : tree.children(surface)) {
      if (tree.name(c) != XmlName::AdjacentSpaceId) continue;
      adjacent.push_back({tree.attribute(c, XmlName::spaceIdRef).value_or(std::string_view{}),
                          tree.attribute(c, XmlName::surfaceType)});
    }
    // Geometry is read before adjacency is resolved, so a surface with no geometry is dropped
    // whatever its spaces, shades included.
    const std::optional<Polygon> polygon = surface_polygon(ctx, surface, id);
    if (!polygon) {
      w.add(AnalyticalWarning::SurfaceNoGeometry, id);
      continue;
    }
    // surface_polygon only returns polygons that have a normal.
    const analytical::NormalArea na = analytical::polygon_normal_area(*polygon).value();
    // A shade keeps only its polygon: its spaces produce a warning and no record or host.
    if (cls.cls == SurfaceClass::Shade) {
      if (!adjacent.empty()) w.add(AnalyticalWarning::ShadeWithSpace, id);
      out.shades.push_back(std::move(*polygon));
      continue;
    }

    resolved.clear();
    // Each AdjacentSpaceId that names no known space warns and is skipped; the rest keep their
    // document order, which decides side A and side B.
    for (const AdjacentSpace& a : adjacent) {
      const auto found = zones.zone_index.find(a.space_id);
      if (found == zones.zone_index.end()) {
        w.add(AnalyticalWarning::AdjacencyDangling, id);
        continue;
      }
      resolved.push_back({found->second, a.side_type});
    }
    if (resolved.empty()) {
      w.add(AnalyticalWarning::SurfaceNoSpace, id);
      continue;
    }
    // Trimmed before the same-space check, so zones z1, z1, z2 become z1, z1 and the surface is
    // then dropped as same-space.
    if (resolved.size() >= 3) {
      w.add(AnalyticalWarning::SurfaceTooManySpaces, id);
      resolved.resize(2);
    }
    if (resolved.size() == 2 && resolved[0].zone == resolved[1].zone) {
      w.add(AnalyticalWarning::SurfaceSameSpace, id);
      continue;
    }

    std::optional<std::string> construction;
    // A dangling reference warns but keeps the surface, with no construction.
    if (const auto ref = tree.attribute(surface, XmlName::constructionIdRef)) {
      if (thermal.construction_ids.contains(*ref)) {
        construction = std::string(*ref);
      } else {
        w.add(AnalyticalWarning::ConstructionDangling, id);
      }
    }
    const bool exposed = tree.attribute(surface, XmlName::exposedToSun) == kTrue;
    std::optional<std::string> ref = read_cad_ref(tree, surface);

    // The host's range is the unreversed copy, shared with side A's record; first_record is taken
    // before side A is pushed, so it indexes side A.
    HostSurface host;
    host.element = surface;
    host.polygon = out.append(*polygon, false);
    host.normal = na.normal;
    host.area = na.area;
    host.first_record = out.records.size();

    SurfaceRecord a;
    a.id = std::string(id);
    a.ref = ref;
    a.zone = resolved[0].zone;
    a.construction = construction;
    a.polygon = host.polygon;
    a.normal = na.normal;
    a.area = na.area;
    const bool two_sided = resolved.size() == 2;
    // One space and an exterior type: kind and boundary come from the class table. Exposure warns
    // only for a ground boundary.
    if (!two_sided && cls.cls == SurfaceClass::Exterior) {
      if (cls.boundary == Boundary::Ground && exposed) w.add(AnalyticalWarning::ExposedToSun, id);
      a.kind = cls.kind;
      a.boundary = cls.boundary;
      out.records.push_back(std::move(a));
    } else if (!two_sided) {
      w.add(AnalyticalWarning::AdjacencyOneSided, id);
      if (exposed) w.add(AnalyticalWarning::ExposedToSun, id);
      a.kind = side_kind(resolved[0].side_type, na.normal.z);
      a.boundary = Boundary::Adiabatic;
      out.records.push_back(std::move(a));
    } else {
      if (cls.cls == SurfaceClass::Exterior) w.add(AnalyticalWarning::ExteriorTwoSpaces, id);
      if (exposed) w.add(AnalyticalWarning::ExposedToSun, id);
      const Point3 n = na.normal;
      SurfaceRecord b;
      b.id = std::string(id) + std::string(kSecondSide);
      b.ref = ref;
      b.zone = resolved[1].zone;
      b.adjacent_zone = resolved[0].zone;
      b.pair = std::string(id);
      b.construction = construction;
      b.polygon = out.append(*polygon, true);
      b.normal = {-n.x, -n.y, -n.z};
      b.area = na.area;
      b.kind = side_kind(resolved[1].side_type, b.normal.z);
      b.boundary = side_boundary(zones, resolved[0].zone);
      a.adjacent_zone = resolved[1].zone;
      a.pair = std::string(id);
      // Side A's outward normal is the polygon's normal as read, so n.z decides its kind when its
      // side type gives none.
      a.kind = side_kind(resolved[0].side_type, n.z);
      a.boundary = side_boundary(zones, resolved[1].zone);
      out.records.push_back(std::move(a));
      out.records.push_back(std::move(b));
      host.record_count = 2;
    }
    // Only surfaces that produced records become hosts; shades and dropped surfaces add none.
    out.hosts.push_back(host);
  }
}

}  // namespace om::gbxml
