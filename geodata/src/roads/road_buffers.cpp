#include "roads/road_buffers.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geojson/feature_collection.h"
#include "geojson/geojson_geometry.h"
#include "text/lower_case.h"

namespace om::roads {
namespace {

using Point = std::array<double, 2>;

struct WidthRow {
  std::string_view highway;
  double distance;
};

constexpr WidthRow kHighwayWidths[] = {
    {"motorway", 9.0},      {"motorway_link", 5.0}, {"trunk", 7.0},          {"trunk_link", 4.5},
    {"primary", 6.0},       {"primary_link", 3.5},  {"secondary", 5.0},      {"secondary_link", 3.0},
    {"tertiary", 4.0},      {"tertiary_link", 2.5}, {"residential", 3.5},    {"living_street", 3.0},
    {"service", 2.5},       {"unclassified", 3.5},  {"pedestrian", 3.0},     {"footway", 1.5},
    {"cycleway", 2.0},      {"path", 1.5},          {"track", 2.0},
};

constexpr double kDefaultWidth = 3.5;
constexpr double kPi = 3.141592653589793;
constexpr double kArcStep = 0.19634954084936207;  // pi / 16

struct Segment {
  Point a, b;
  double ux, uy;  // unit direction
  double nx, ny;  // left normal times the distance
};

Point add(const Point& p, double dx, double dy) { return {p[0] + dx, p[1] + dy}; }

// The rectangle of one segment: a - n, b - n, b + n, a + n, closed, with the segment's ends on
// its end edges. On a grid the end point rounds off the line between the corners; a wedge that
// shares it as a vertex then shares the very edges too, where a near-equal point would leave a
// slit.
polygon::Polygon rectangle(const Segment& s) {
  polygon::Polygon p;
  const Point c0 = add(s.a, -s.nx, -s.ny);
  p.exterior = {c0, add(s.b, -s.nx, -s.ny), s.b, add(s.b, s.nx, s.ny), add(s.a, s.nx, s.ny), s.a,
                c0};
  return p;
}

// The wedge on the outer side of the joint between s and t, or nothing. Its end arc points are
// the rectangles' own outer corners, so the pieces share exact vertices and a grid leaves no
// slit between them.
std::optional<polygon::Polygon> wedge(const Segment& s, const Segment& t, double d) {
  const double cross = s.ux * t.uy - s.uy * t.ux;
  if (cross == 0.0) return std::nullopt;
  const double sigma = cross > 0.0 ? -1.0 : 1.0;
  const double a1 = std::atan2(sigma * s.ux, -sigma * s.uy);
  const double a2 = std::atan2(sigma * t.ux, -sigma * t.uy);
  double delta = a2 - a1;
  while (delta > kPi) delta -= 2.0 * kPi;
  while (delta < -kPi) delta += 2.0 * kPi;
  if (delta == 0.0) return std::nullopt;
  const double m = std::max(1.0, std::ceil(std::fabs(delta) / kArcStep));
  const auto steps = static_cast<std::size_t>(m);
  const Point& p = s.b;
  wire::Ring ring;
  ring.reserve(steps + 3);
  ring.push_back(p);
  for (std::size_t k = 0; k <= steps; ++k) {
    if (k == 0) {
      ring.push_back(sigma < 0 ? add(s.b, -s.nx, -s.ny) : add(s.b, s.nx, s.ny));
    } else if (k == steps) {
      ring.push_back(sigma < 0 ? add(t.a, -t.nx, -t.ny) : add(t.a, t.nx, t.ny));
    } else {
      const double theta = (static_cast<double>(k) * delta) / m + a1;
      ring.push_back({p[0] + d * std::cos(theta), p[1] + d * std::sin(theta)});
    }
  }
  if (delta < 0.0) std::reverse(ring.begin(), ring.end());
  ring.push_back(ring.front());
  polygon::Polygon w;
  w.exterior = std::move(ring);
  return w;
}

// The id text of messages: a string as it stands, "" when absent, else its compact JSON.
std::string id_text(std::optional<json::Value> id) {
  if (!id) return {};
  if (id->is_string()) return std::string(id->as_string());
  std::string out;
  json::write_compact(*id, out, geojson::kGeodataFloats);
  return out;
}

// The centre lines of a road's geometry; nothing when the road is skipped.
std::optional<std::vector<geojson::Line>> centre_lines(json::Value geometry) {
  auto coordinates = geometry.find("coordinates");
  if (!coordinates) return std::nullopt;
  std::vector<geojson::Line> lines;
  auto type = geometry.find("type");
  const std::string_view t = type && type->is_string() ? type->as_string() : std::string_view{};
  if (t == "MultiLineString") {
    if (!coordinates->is_array()) return std::nullopt;
    auto read = geojson::multilinestring_from_geojson(*coordinates);
    if (!read.ok()) return std::nullopt;
    lines = std::move(read).value();
  } else if (t == "LineString") {
    auto read = geojson::linestring_from_geojson(*coordinates);
    if (!read.ok()) return std::nullopt;
    lines.push_back(std::move(read).value());
  }
  return lines;
}

}  // namespace

double highway_width(std::string_view highway) {
  for (const WidthRow& row : kHighwayWidths) {
    if (row.highway == highway) return row.distance;
  }
  return kDefaultWidth;
}

Result<std::optional<std::string_view>, GroundMaterialInputError> road_string_property(
    std::optional<json::Value> properties, std::string_view key, std::string_view id) {
  if (!properties) return std::optional<std::string_view>{};
  auto v = properties->find(key);
  if (!v || v->is_null()) return std::optional<std::string_view>{};
  if (v->is_string()) return std::optional<std::string_view>{v->as_string()};
  return fail(GroundMaterialInputError::road_property_not_string(std::string(id), key));
}

Result<std::vector<polygon::Polygon>, polygon::PolygonFault> buffer_lines_metres(
    std::span<const std::vector<Point>> lines, double d) {
  std::vector<polygon::Polygon> pieces;
  std::vector<Segment> segments;
  std::vector<polygon::Polygon> wedges;
  for (const auto& line : lines) {
    if (line.size() < 2) continue;
    segments.clear();
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      const Point& p = line[i];
      const Point& q = line[i + 1];
      const double length = std::hypot(q[0] - p[0], q[1] - p[1]);
      if (!(length > 0.0) || !std::isfinite(length)) continue;
      Segment s{p, q, (q[0] - p[0]) / length, (q[1] - p[1]) / length, 0.0, 0.0};
      s.nx = -s.uy * d;
      s.ny = s.ux * d;
      segments.push_back(s);
    }
    if (segments.empty()) continue;
    wedges.clear();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      pieces.push_back(rectangle(segments[i]));
      if (i + 1 < segments.size()) {
        if (auto w = wedge(segments[i], segments[i + 1], d)) wedges.push_back(std::move(*w));
      }
    }
    for (auto& w : wedges) pieces.push_back(std::move(w));
  }
  if (pieces.empty()) return pieces;
  return polygon::union_nonzero(pieces);
}

Result<RoadLayers, GroundMaterialInputError> road_buffers(std::optional<json::Value> features,
                                                          const frames::LocalFrame& frame) {
  RoadLayers layers;
  if (!features || !features->is_array()) return layers;
  std::vector<std::vector<Point>> metres;
  for (json::Value f : features->elements()) {
    const geojson::FeatureParts parts = geojson::feature_parts(f);
    const std::optional<json::Value>& geometry = parts.geometry;
    if (!geometry || !geometry->is_object()) continue;
    auto lines = centre_lines(*geometry);
    if (!lines) continue;

    RoadSurface road;
    road.id = f.find("id");
    const std::string id = id_text(road.id);
    const std::optional<json::Value>& properties = parts.properties;
    auto surface = road_string_property(properties, "surface", id);
    if (!surface.ok()) return fail(std::move(surface).error());
    auto highway = road_string_property(properties, "highway", id);
    if (!highway.ok()) return fail(std::move(highway).error());
    const std::optional<std::string_view> s = surface.value();
    road.surface = !s || s->empty() ? std::string("asphalt") : text::lower_case(*s);
    road.highway = highway.value().value_or(std::string_view{});
    const double d = highway_width(road.highway);

    metres.clear();
    for (const geojson::Line& line : *lines) {
      std::vector<Point> projected;
      projected.reserve(line.size());
      for (const auto& p : line) {
        const frames::Metres m = frame.project(p[0], p[1]);
        projected.push_back({m.x, m.y});
      }
      metres.push_back(std::move(projected));
    }
    // Positions read from a document are finite and the frame's scale is a cosine, so the
    // union meets no fault here; should it, the road keeps an empty geometry.
    auto unioned = buffer_lines_metres(metres, d);
    if (unioned.ok()) {
      road.polygons = std::move(unioned).value();
      for (polygon::Polygon& p : road.polygons) {
        auto back = [&](wire::Ring& ring) {
          for (auto& q : ring) {
            const frames::LonLat ll = frame.unproject(q[0], q[1]);
            q = {ll.lon, ll.lat};
          }
        };
        back(p.exterior);
        for (wire::Ring& h : p.interiors) back(h);
      }
    }
    if (road.surface == "concrete") {
      layers.concrete.push_back(std::move(road));
    } else {
      layers.asphalt.push_back(std::move(road));
    }
  }
  return layers;
}

void write_road_surface(const RoadSurface& road, json::CompactStream& w) {
  w.begin_object();
  w.key("type");
  w.string("Feature");
  w.key("id");
  if (road.id) {
    w.value(*road.id);
  } else {
    w.string("");
  }
  w.key("geometry");
  geojson::polygons_to_geojson(road.polygons, w);
  w.key("properties");
  w.begin_object();
  w.key("surface");
  w.string(road.surface);
  w.key("highway");
  w.string(road.highway);
  w.end_object();
  w.end_object();
}

}  // namespace om::roads
