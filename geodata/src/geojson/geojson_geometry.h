#pragma once
// The one set of GeoJSON geometry readers of the geodata operations, over parsed JSON, and the
// one polygon writer. Position and line readers return a message their callers pass on; polygon
// and whole-geometry readers return nothing for any geometry they cannot read.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/compact_writer.h"
#include "json/json_document.h"
#include "polygon/clip_polygons.h"

namespace om::geojson {

using Position = std::array<double, 2>;
using Line = std::vector<Position>;
using polygon::Polygon;

inline constexpr std::string_view kPositionNotArray = "position is not an array";
inline constexpr std::string_view kPositionNoPair = "position has no finite lon/lat pair";
inline constexpr std::string_view kLineNotArray = "line coordinates are not an array";
inline constexpr std::string_view kLineTooShort = "line has fewer than two positions";

Result<Position, std::string_view> position_from_json(json::Value value);
Result<std::vector<Position>, std::string_view> positions_from_json(json::Value array);
Result<std::vector<Position>, std::string_view> multipoint_from_geojson(json::Value array);
Result<Line, std::string_view> linestring_from_geojson(json::Value value);
Result<std::vector<Line>, std::string_view> multilinestring_from_geojson(json::Value array);

// A Polygon's coordinates: every ring closed; nothing when unreadable.
std::optional<Polygon> polygon_from_rings(json::Value value);
// A Polygon or MultiPolygon geometry object.
std::optional<std::vector<Polygon>> polygons_from_geojson(json::Value geometry);

enum class GeometryKind { Point, LineString, MultiPoint, MultiLineString, MultiPolygon, Collection };

// A geometry value. A collection keeps its members' parts side by side (points, lines, polygons
// of every member, nested collections included): what the ground operations ask of a collection
// is only whether any part meets a polygon set.
struct Geometry {
  GeometryKind kind = GeometryKind::Collection;
  std::vector<Position> points;
  std::vector<Line> lines;
  std::vector<Polygon> polygons;
};

// Any geometry object; nothing when it, or any member of a collection, cannot be read. Nested
// collections are walked with an explicit stack.
std::optional<Geometry> geometry_from_geojson(json::Value geometry);

// {"type":"Polygon","coordinates":rings} for exactly one polygon, else a MultiPolygon (none
// included); a coordinate that is not finite is written null.
void polygons_to_geojson(std::span<const Polygon> polygons, json::CompactStream& w);
std::string polygons_to_geojson_text(std::span<const Polygon> polygons);

// The float layout of every document the geodata operations write.
inline constexpr text::FloatLayout kGeodataFloats = text::FloatLayout::Canonical;

}  // namespace om::geojson
