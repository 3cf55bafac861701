/*
 * Converts GeoJSON geometry values into the layer's Position, Line, Polygon and Geometry types,
 * and writes polygons back as GeoJSON. The position and line readers refuse with a fixed message.
 * The polygon and whole-geometry readers return nothing on any fault, so one bad member voids the
 * whole result. `geometry_from_geojson` flattens nested collections through an explicit stack into
 * one list each of points, lines and polygons. The polygon writer emits a Polygon for exactly one
 * polygon and a MultiPolygon otherwise.
 */
#include "geojson/geojson_geometry.h"

#include <cmath>
#include <utility>

#include "wire/polygon_rings.h"

namespace om::geojson {
namespace {

std::optional<std::string_view> type_of(json::Value geometry) {
  // A type exists only for an object whose "type" member is a string.
  if (!geometry.is_object()) return std::nullopt;
  auto type = geometry.find("type");
  if (!type || !type->is_string()) return std::nullopt;
  return type->as_string();
}

}  // namespace

Result<Position, std::string_view> position_from_json(json::Value value) {
  if (!value.is_array()) return fail(kPositionNotArray);
  // A non-array and a short array refuse differently. A non-number or a non-finite number refuses
  // like a short array.
  if (value.size() < 2) return fail(kPositionNoPair);
  Position p{};
  int i = 0;
  for (json::Value v : value.elements()) {
    if (!v.is_number()) return fail(kPositionNoPair);
    p[static_cast<std::size_t>(i)] = v.to_f64();
    if (!std::isfinite(p[static_cast<std::size_t>(i)])) return fail(kPositionNoPair);
    // Only the first two numbers are read, so [lon, lat, alt] yields lon and lat and never looks
    // at alt.
    if (++i == 2) break;
  }
  return p;
}

Result<std::vector<Position>, std::string_view> positions_from_json(json::Value array) {
  std::vector<Position> out;
  // This function does not test that its input is an array. `linestring_from_geojson` checks
  // first, and `geometry_from_geojson` checks before the MultiPoint call.
  out.reserve(array.size());
  for (json::Value v : array.elements()) {
    auto p = position_from_json(v);
    // The first bad position fails the whole list.
    if (!p.ok()) return fail(p.error());
    out.push_back(p.value());
  }
  return out;
}

Result<std::vector<Position>, std::string_view> multipoint_from_geojson(json::Value array) {
  return positions_from_json(array);
}

Result<Line, std::string_view> linestring_from_geojson(json::Value value) {
  if (!value.is_array()) return fail(kLineNotArray);
  auto line = positions_from_json(value);
  if (!line.ok()) return fail(line.error());
  // An empty array or a single position is not a line.
  if (line.value().size() < 2) return fail(kLineTooShort);
  return std::move(line).value();
}

Result<std::vector<Line>, std::string_view> multilinestring_from_geojson(json::Value array) {
  std::vector<Line> out;
  out.reserve(array.size());
  for (json::Value v : array.elements()) {
    // Each member must be a whole line of at least two positions, or the whole list fails.
    auto line = linestring_from_geojson(v);
    if (!line.ok()) return fail(line.error());
    out.push_back(std::move(line).value());
  }
  return out;
}

// A parsed document holds finite numbers only, so the shared ring reader's positions are the
// finite lon/lat pairs asked for here.
std::optional<Polygon> polygon_from_rings(json::Value value) {
  return wire::rings_from_json(value);
}

std::optional<std::vector<Polygon>> polygons_from_geojson(json::Value geometry) {
  const auto type = type_of(geometry);
  if (!type) return std::nullopt;
  auto coordinates = geometry.find("coordinates");
  if (!coordinates) return std::nullopt;
  // A Polygon's coordinates are one ring list and come back as a vector of one polygon.
  if (*type == "Polygon") {
    auto p = polygon_from_rings(*coordinates);
    if (!p) return std::nullopt;
    std::vector<Polygon> out;
    out.push_back(std::move(*p));
    return out;
  }
  if (*type == "MultiPolygon") {
    // Each MultiPolygon member is a ring list. An empty array gives an empty vector, not nothing.
    if (!coordinates->is_array()) return std::nullopt;
    std::vector<Polygon> out;
    out.reserve(coordinates->size());
    for (json::Value member : coordinates->elements()) {
      auto p = polygon_from_rings(member);
      if (!p) return std::nullopt;
      out.push_back(std::move(*p));
    }
    return out;
  }
  return std::nullopt;
}

std::optional<Geometry> geometry_from_geojson(json::Value geometry) {
  Geometry out;
  bool top = true;
  // Members are pushed in order and popped from the back, so a collection of Point A and Point B
  // leaves `points` as B, then A.
  std::vector<json::Value> stack{geometry};
  while (!stack.empty()) {
    const json::Value g = stack.back();
    stack.pop_back();
    const auto type = type_of(g);
    if (!type) return std::nullopt;
    GeometryKind kind;
    if (*type == "GeometryCollection") {
      auto members = g.find("geometries");
      if (!members || !members->is_array()) return std::nullopt;
      // A nested collection's members join the same stack and flatten into the same three lists.
      for (json::Value m : members->elements()) stack.push_back(m);
      kind = GeometryKind::Collection;
    } else {
      auto coordinates = g.find("coordinates");
      if (!coordinates) return std::nullopt;
      // Every non-collection type needs a "coordinates" member, or the whole geometry is rejected.
      if (*type == "Point") {
        auto p = position_from_json(*coordinates);
        if (!p.ok()) return std::nullopt;
        out.points.push_back(p.value());
        kind = GeometryKind::Point;
      } else if (*type == "LineString") {
        auto line = linestring_from_geojson(*coordinates);
        if (!line.ok()) return std::nullopt;
        out.lines.push_back(std::move(line).value());
        kind = GeometryKind::LineString;
      } else if (*type == "MultiPoint") {
        if (!coordinates->is_array()) return std::nullopt;
        auto points = multipoint_from_geojson(*coordinates);
        if (!points.ok()) return std::nullopt;
        // MultiPoint positions join the same list as Point positions, so the lists do not tell
        // which member a position came from.
        out.points.insert(out.points.end(), points.value().begin(), points.value().end());
        kind = GeometryKind::MultiPoint;
      } else if (*type == "MultiLineString") {
        if (!coordinates->is_array()) return std::nullopt;
        auto lines = multilinestring_from_geojson(*coordinates);
        if (!lines.ok()) return std::nullopt;
        for (Line& l : lines.value()) out.lines.push_back(std::move(l));
        kind = GeometryKind::MultiLineString;
      } else if (*type == "Polygon" || *type == "MultiPolygon") {
        auto polygons = polygons_from_geojson(g);
        if (!polygons) return std::nullopt;
        for (Polygon& p : *polygons) out.polygons.push_back(std::move(p));
        // Polygon and MultiPolygon both report MultiPolygon, since either may add several
        // polygons.
        kind = GeometryKind::MultiPolygon;
      } else {
        return std::nullopt;
      }
    }
    // Only the outermost geometry sets the kind. A collection of points reports Collection, and
    // its members' kinds are dropped.
    if (top) out.kind = kind;
    top = false;
  }
  return out;
}

namespace {

// A polygon is written as an array of rings, exterior first, each ring an array of [x, y] pairs.
void write_rings(const Polygon& p, json::CompactStream& w) {
  auto ring = [&](const wire::Ring& r) {
    w.begin_array();
    for (const auto& q : r) {
      w.begin_array();
      w.f64(q[0]);
      w.f64(q[1]);
      w.end_array();
    }
    w.end_array();
  };
  w.begin_array();
  ring(p.exterior);
  for (const wire::Ring& h : p.interiors) ring(h);
  w.end_array();
}

}  // namespace

void polygons_to_geojson(std::span<const Polygon> polygons, json::CompactStream& w) {
  w.begin_object();
  w.key("type");
  // Exactly one polygon gives a Polygon. Zero or several give a MultiPolygon, so an empty span
  // writes a MultiPolygon with empty coordinates.
  if (polygons.size() == 1) {
    w.string("Polygon");
    w.key("coordinates");
    write_rings(polygons[0], w);
  } else {
    w.string("MultiPolygon");
    w.key("coordinates");
    w.begin_array();
    for (const Polygon& p : polygons) write_rings(p, w);
    w.end_array();
  }
  w.end_object();
}

std::string polygons_to_geojson_text(std::span<const Polygon> polygons) {
  std::string out;
  // The writer appends to `out` with the number format `kGeodataFloats`.
  json::CompactStream w(out, kGeodataFloats);
  polygons_to_geojson(polygons, w);
  return out;
}

}  // namespace om::geojson
