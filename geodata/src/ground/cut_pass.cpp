/*
 * Removes from the soil and vegetation layers the ground covered by water polygons and by
 * motor-road surfaces, both buffered roads and concrete map features tagged as motor highways. The
 * cutters are unioned once by cascade_union, and each resulting polygon gets its bounding box.
 * Every soil or vegetation feature is then tested only against the cutters near its own envelope,
 * clipped to a widened copy of that envelope. cut_feature decides whether a feature is kept,
 * dropped or given new polygons, and cut_layer rebuilds the layer in its original order.
 */
#include "ground/cut_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "geojson/geojson_geometry.h"
#include "text/lower_case.h"

namespace om::ground {
namespace {

using polygon::Polygon;
using Point = std::array<double, 2>;

// These are matched against text that is already lower-cased, so every entry must stay lower case.
constexpr std::string_view kMotorHighwayClasses[] = {
    "motorway", "motorway_link", "trunk",     "trunk_link", "primary",      "primary_link",
    "secondary", "secondary_link", "tertiary", "tertiary_link", "residential", "living_street",
    "service",  "unclassified",
};

// This is the relative area loss below which a difference counts as no change: with a subject area
// of 1e6, a loss up to 0.001 keeps the feature untouched.
constexpr double kNoChangeTolerance = 1e-9;
constexpr std::size_t kGroup = 8;

// The envelope starts inverted (lo at +infinity, hi at -infinity), so the first point taken sets
// it, and it counts as empty until then.
struct Box {
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x;
  double hi_x = -lo_x, hi_y = -lo_x;
  void take(const Point& p) {
    lo_x = std::min(lo_x, p[0]);
    lo_y = std::min(lo_y, p[1]);
    hi_x = std::max(hi_x, p[0]);
    hi_y = std::max(hi_y, p[1]);
  }
  void take(const wire::Ring& r) {
    for (const Point& p : r) take(p);
  }
  void take(const Polygon& p) {
    take(p.exterior);
    for (const auto& h : p.interiors) take(h);
  }
  bool empty() const { return !(lo_x <= hi_x); }
  bool meets(const Box& o) const {
    return lo_x <= o.hi_x && o.lo_x <= hi_x && lo_y <= o.hi_y && o.lo_y <= hi_y;
  }
  bool within(const Box& o) const {
    return lo_x >= o.lo_x && hi_x <= o.hi_x && lo_y >= o.lo_y && hi_y <= o.hi_y;
  }
};

// Moves bit i of v to bit 2i with zeros between, so two spread values can be interleaved into one
// Morton key. For example, 3 (binary 11) becomes 5 (binary 101).
std::uint64_t spread_bits(std::uint32_t v) {
  std::uint64_t x = v;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x << 2)) & 0x3333333333333333ull;
  x = (x | (x << 1)) & 0x5555555555555555ull;
  return x;
}

// Clips a closed ring to an axis-aligned box, one side at a time. Where a concave ring leaves and
// re-enters, the result runs along the box's side: the box is wider than everything the result
// is used with, so those runs meet nothing.
wire::Ring clip_ring(const wire::Ring& ring, const Box& box) {
  // A closed ring repeats its first point, so fewer than four points cannot enclose any area. The
  // repeat is dropped for clipping and restored at the end.
  if (ring.size() < 4) return {};
  std::vector<Point> in(ring.begin(), ring.end() - 1), out;
  // Each pass keeps the vertices on the inside of one side and adds the crossing point on every
  // edge that changes side. Its output becomes the input of the next pass.
  auto pass = [&](auto inside, auto cross) {
    out.clear();
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Point& a = in[i];
      const Point& b = in[(i + 1) % n];
      const bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cross(a, b));
    }
    in.swap(out);
  };
  // These are only called for an edge that crosses the line, so its two coordinates on that axis
  // differ and the division is never by zero.
  auto at_x = [](const Point& a, const Point& b, double x) {
    return Point{x, a[1] + (b[1] - a[1]) * ((x - a[0]) / (b[0] - a[0]))};
  };
  auto at_y = [](const Point& a, const Point& b, double y) {
    return Point{a[0] + (b[0] - a[0]) * ((y - a[1]) / (b[1] - a[1])), y};
  };
  pass([&](const Point& p) { return p[0] >= box.lo_x; },
       [&](const Point& a, const Point& b) { return at_x(a, b, box.lo_x); });
  pass([&](const Point& p) { return p[0] <= box.hi_x; },
       [&](const Point& a, const Point& b) { return at_x(a, b, box.hi_x); });
  pass([&](const Point& p) { return p[1] >= box.lo_y; },
       [&](const Point& a, const Point& b) { return at_y(a, b, box.lo_y); });
  pass([&](const Point& p) { return p[1] <= box.hi_y; },
       [&](const Point& a, const Point& b) { return at_y(a, b, box.hi_y); });
  if (in.size() < 3) return {};
  in.push_back(in.front());
  return in;
}

struct Cutter {
  std::vector<Polygon> polygons;
  std::vector<Box> boxes;

  // The cutter within `box`: whole polygons inside it, the others clipped to it.
  std::vector<Polygon> near(const Box& box) const {
    std::vector<Polygon> out;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
      if (!boxes[i].meets(box)) continue;
      if (boxes[i].within(box)) {
        out.push_back(polygons[i]);
        continue;
      }
      Polygon p;
      p.exterior = clip_ring(polygons[i].exterior, box);
      // If the outline is clipped away, the whole polygon is dropped along with its holes; a hole
      // that is clipped away is simply left out.
      if (p.exterior.empty()) continue;
      for (const wire::Ring& h : polygons[i].interiors) {
        wire::Ring c = clip_ring(h, box);
        if (!c.empty()) p.interiors.push_back(std::move(c));
      }
      out.push_back(std::move(p));
    }
    return out;
  }
};

// The envelope widened on every side by a margin no rounding of the clip can cross.
Box widened(Box b) {
  // Margin example: an envelope from (0,0) to (64,10) has span 64 and size 64, so it grows by 1 +
  // 64·2^-30 + 2^-40 on each side. The last term still gives a margin to a single point at the
  // origin.
  const double span = std::max(b.hi_x - b.lo_x, b.hi_y - b.lo_y);
  const double size = std::max({std::fabs(b.lo_x), std::fabs(b.hi_x), std::fabs(b.lo_y),
                                std::fabs(b.hi_y)});
  const double margin = span / 64.0 + size * 0x1p-30 + 0x1p-40;
  b.lo_x -= margin;
  b.lo_y -= margin;
  b.hi_x += margin;
  b.hi_y += margin;
  return b;
}

// Only Polygon and MultiPolygon geometries cut; other types and unreadable polygons add nothing.
void add_polygonal_cutters(json::Value geometry, std::vector<Polygon>& out) {
  if (!geometry.is_object()) return;
  auto type = geometry.find("type");
  if (!type || !type->is_string()) return;
  if (type->as_string() != "Polygon" && type->as_string() != "MultiPolygon") return;
  if (auto polygons = geojson::polygons_from_geojson(geometry)) {
    for (Polygon& p : *polygons) out.push_back(std::move(p));
  }
}

void add_map_feature_cutters(const MapFeature& f, std::vector<Polygon>& out) {
  // A clipped feature cuts with its clipped polygons. An unclipped one is read from its own
  // geometry member, which every feature made by clip_feature_to_bbox has.
  if (f.geometry) {
    out.insert(out.end(), f.geometry->begin(), f.geometry->end());
  } else {
    add_polygonal_cutters(*f.feature.find("geometry"), out);
  }
}

bool motor_properties(json::Value feature) {
  auto properties = feature.find("properties");
  if (!properties || !properties->is_object()) return false;
  auto highway = properties->find("highway");
  return highway && highway->is_string() && is_motor_highway(text::lower_case(highway->as_string()));
}

enum class Verdict { Keep, Remove, Rewrite };

// What the cut does to one feature; `rewritten` receives the new polygons.
Verdict cut_feature(const MapFeature& f, const Cutter& cutter, std::vector<Polygon>& rewritten) {
  // A clipped feature is treated as a MultiPolygon of its clipped polygons; otherwise the stored
  // geometry is read again in full.
  std::optional<geojson::Geometry> geometry;
  if (f.geometry) {
    geometry.emplace();
    geometry->kind = geojson::GeometryKind::MultiPolygon;
    geometry->polygons = *f.geometry;
  } else {
    geometry = geojson::geometry_from_geojson(*f.feature.find("geometry"));
  }
  // An unreadable geometry stays in the layer unchanged, as does one with no coordinates below.
  if (!geometry) return Verdict::Keep;
  Box envelope;
  for (const Point& p : geometry->points) envelope.take(p);
  for (const auto& l : geometry->lines) envelope.take(l);
  for (const Polygon& p : geometry->polygons) envelope.take(p);
  if (envelope.empty()) return Verdict::Keep;
  const std::vector<Polygon> near = cutter.near(widened(envelope));
  if (near.empty()) return Verdict::Keep;
  // Any kind other than MultiPolygon (points, lines or a collection) is not cut into pieces, so
  // touching a cutter removes it whole.
  if (geometry->kind != geojson::GeometryKind::MultiPolygon) {
    const bool meets = polygon::intersects(
        {.points = geometry->points, .paths = geometry->lines, .polygons = geometry->polygons}, near);
    return meets ? Verdict::Remove : Verdict::Keep;
  }
  if (!polygon::intersects({.polygons = geometry->polygons}, near)) return Verdict::Keep;
  auto d = polygon::boolean_op({geometry->polygons}, {near}, polygon::BooleanOp::Difference);
  if (!d.ok()) return Verdict::Keep;  // a fault leaves the feature as it came
  if (d.value().polygons.empty()) return Verdict::Remove;
  const double a = d.value().subject_area;
  // The feature is rewritten only when it lost more than kNoChangeTolerance of its area: with a
  // subject area of 100, the loss must exceed 1e-7.
  if (a * kNoChangeTolerance >= a - d.value().result_area) return Verdict::Keep;
  rewritten = std::move(d.value().polygons);
  return Verdict::Rewrite;
}

void cut_layer(std::vector<MapFeature>& layer, const Cutter& cutter) {
  std::vector<MapFeature> kept;
  kept.reserve(layer.size());
  std::vector<Polygon> rewritten;
  for (MapFeature& f : layer) {
    switch (cut_feature(f, cutter, rewritten)) {
      case Verdict::Keep: kept.push_back(std::move(f)); break;
      case Verdict::Remove: break;
      case Verdict::Rewrite:
        f.geometry = std::move(rewritten);
        rewritten = {};
        kept.push_back(std::move(f));
        break;
    }
  }
  layer = std::move(kept);
}

}  // namespace

bool is_motor_highway(std::string_view lowered) {
  return std::find(std::begin(kMotorHighwayClasses), std::end(kMotorHighwayClasses), lowered) !=
         std::end(kMotorHighwayClasses);
}

std::vector<Polygon> cascade_union(std::vector<Polygon> polygons) {
  polygon::orient_polygons(polygons);
  if (polygons.empty()) return polygons;
  // Morton keys of the box centres on a 2^16 grid over the whole set: the grouping follows the
  // input only.
  Box all;
  std::vector<Point> centres;
  centres.reserve(polygons.size());
  for (const Polygon& p : polygons) {
    Box b;
    b.take(p);
    all.take({b.lo_x, b.lo_y});
    all.take({b.hi_x, b.hi_y});
    centres.push_back(b.empty() ? Point{0.0, 0.0} : Point{(b.lo_x + b.hi_x) / 2, (b.lo_y + b.hi_y) / 2});
  }
  // Maps a coordinate to a cell from 0 to 65535 across the whole set's box; a zero-width axis or a
  // non-finite value gives cell 0. A centre halfway across gives t = 0.5 and cell 32767.
  auto cell = [](double v, double lo, double hi) -> std::uint32_t {
    if (!(hi > lo) || !std::isfinite(v)) return 0;
    const double t = std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
    return static_cast<std::uint32_t>(t * 65535.0);
  };
  std::vector<std::pair<std::uint64_t, std::size_t>> order(polygons.size());
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const std::uint64_t key = spread_bits(cell(centres[i][0], all.lo_x, all.hi_x)) |
                              (spread_bits(cell(centres[i][1], all.lo_y, all.hi_y)) << 1);
    order[i] = {key, i};
  }
  // Sorting by key, then by index, makes the order depend only on the input and puts nearby
  // polygons into the same group of eight.
  std::sort(order.begin(), order.end());
  std::vector<std::vector<Polygon>> sets;
  sets.reserve(polygons.size());
  for (const auto& [key, i] : order) sets.push_back({std::move(polygons[i])});
  // Each level merges runs of up to kGroup sets: 100 polygons give 13 sets, then 2, then 1. A
  // single input polygon still goes through one union.
  while (sets.size() > 1 || (sets.size() == 1 && sets.front().size() > 0)) {
    std::vector<std::vector<Polygon>> next;
    next.reserve(sets.size() / kGroup + 1);
    for (std::size_t g = 0; g < sets.size(); g += kGroup) {
      std::vector<Polygon> members;
      for (std::size_t k = g; k < std::min(sets.size(), g + kGroup); ++k) {
        for (Polygon& p : sets[k]) members.push_back(std::move(p));
      }
      auto u = polygon::union_nonzero(members);
      // A fault keeps the members as they are: later levels union them again.
      next.push_back(u.ok() ? std::move(u).value() : std::move(members));
    }
    sets = std::move(next);
    if (sets.size() == 1) break;
  }
  return sets.empty() ? std::vector<Polygon>{} : std::move(sets.front());
}

void cut_ground_layers(GroundMaterialLayers& layers) {
  std::vector<Polygon> cutters;
  for (const MapFeature& f : layers.water) add_map_feature_cutters(f, cutters);
  for (const auto* roads : {&layers.asphalt, &layers.concrete_roads}) {
    for (const roads::RoadSurface& r : *roads) {
      if (is_motor_highway(text::lower_case(r.highway))) {
        cutters.insert(cutters.end(), r.polygons.begin(), r.polygons.end());
      }
    }
  }
  for (const MapFeature& f : layers.concrete) {
    if (motor_properties(f.feature)) add_map_feature_cutters(f, cutters);
  }
  // With no cutters, or a union that leaves none, the layers are left untouched and no boxes are
  // built.
  if (cutters.empty()) return;
  Cutter cutter;
  cutter.polygons = cascade_union(std::move(cutters));
  if (cutter.polygons.empty()) return;
  for (const Polygon& p : cutter.polygons) {
    Box b;
    b.take(p);
    cutter.boxes.push_back(b);
  }
  // Only vegetation and soil are cut; water, concrete and asphalt keep every feature.
  cut_layer(layers.vegetation, cutter);
  cut_layer(layers.soil, cutter);
}

}  // namespace om::ground
