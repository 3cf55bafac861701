/*
 * Turns a GeoJSON collection, feature or bare geometry into polygons and answers two questions on
 * them: whether a point lies strictly inside any of them, and whether a box meets any of them.
 * overlay_polygons_from_geojson picks the geometries, overlay_polygons_from_geometry converts one,
 * and each public check parses, validates and then tests with any_of, so the first polygon that
 * answers yes ends the test.
 */
#include "catalog/city_outline.h"

#include <algorithm>
#include <string>

#include "json/json_reader.h"
#include "polygon/exact_orientation.h"
#include "wire/polygon_rings.h"

namespace om::catalog {
namespace {

OverlayError malformed(std::string_view detail) {
  return OverlayError(OverlayErrorKind::PolygonMalformed, std::string(detail));
}

bool has_type(json::Value v, std::string_view type) {
  if (!v.is_object()) return false;
  const auto t = v.find("type");
  return t && t->is_string() && t->as_string() == type;
}

}  // namespace

Status<OverlayError> overlay_polygons_from_geometry(json::Value geometry,
                                                    std::vector<polygon::Polygon>& out) {
  // Geometries that are not objects, have no text type, or are neither Polygon nor MultiPolygon
  // add nothing and are not errors.
  if (!geometry.is_object()) return Ok{};
  const auto type_value = geometry.find("type");
  if (!type_value || !type_value->is_string()) return Ok{};
  const std::string_view type = type_value->as_string();
  const bool polygon = type == "Polygon";
  const bool multi = type == "MultiPolygon";
  if (!polygon && !multi) return Ok{};
  const auto coordinates = geometry.find("coordinates");
  if (!coordinates) {
    // The message carries the geometry's type name, so it tells Polygon from MultiPolygon.
    return fail(malformed(std::string(type) + std::string(kNoCoordinatesSuffix)));
  }
  if (polygon) {
    auto rings = wire::rings_from_json(*coordinates);
    if (!rings) return fail(malformed(kMalformedPolygon));
    out.push_back(std::move(*rings));
    return Ok{};
  }
  if (!coordinates->is_array()) return fail(malformed(kMultiPolygonNotArray));
  for (json::Value member : coordinates->elements()) {
    auto rings = wire::rings_from_json(member);
    // One bad member fails the whole geometry; members already appended remain in out, but the
    // caller discards out on failure.
    if (!rings) return fail(malformed(kMalformedMember));
    out.push_back(std::move(*rings));
  }
  return Ok{};
}

Result<std::vector<polygon::Polygon>, OverlayError> overlay_polygons_from_geojson(
    json::Value document) {
  std::vector<polygon::Polygon> out;
  if (has_type(document, "FeatureCollection")) {
    const auto features = document.find("features");
    if (!features || !features->is_array()) return fail(malformed(kCollectionWithoutFeatures));
    for (json::Value f : features->elements()) {
      // Features that are not objects or lack a geometry are skipped; only a bare Feature without
      // geometry is an error.
      if (!f.is_object()) continue;
      const auto geometry = f.find("geometry");
      if (!geometry) continue;
      auto done = overlay_polygons_from_geometry(*geometry, out);
      if (!done.ok()) return fail(std::move(done.error()));
    }
  } else if (has_type(document, "Feature")) {
    const auto geometry = document.find("geometry");
    if (!geometry) return fail(malformed(kFeatureWithoutGeometry));
    auto done = overlay_polygons_from_geometry(*geometry, out);
    if (!done.ok()) return fail(std::move(done.error()));
  } else {
    auto done = overlay_polygons_from_geometry(document, out);
    if (!done.ok()) return fail(std::move(done.error()));
  }
  // Raised when every geometry was skipped, for example a collection holding only points.
  if (out.empty()) return fail(OverlayError(OverlayErrorKind::NoUsablePolygon));
  return out;
}

Result<bool, std::string> overlay_point_in_polygon(std::string_view polygon_geojson, double lon,
                                                   double lat) {
  auto doc = json::parse(polygon_geojson);
  if (!doc.ok()) return fail(doc.error().message());
  // A parse error is reported before any polygon problem; the point itself is not checked for
  // finiteness.
  auto polygons = overlay_polygons_from_geojson(doc.value().root());
  if (!polygons.ok()) return fail(polygons.error().message());
  const polygon::Point p{lon, lat};
  return std::any_of(polygons.value().begin(), polygons.value().end(),
                     [&](const polygon::Polygon& poly) {
                       return polygon::polygon_contains_strictly(poly, p);
                     });
}

Result<bool, std::string> overlay_aoi_intersects_polygon(std::string_view polygon_geojson,
                                                         double west, double south, double east,
                                                         double north) {
  auto doc = json::parse(polygon_geojson);
  if (!doc.ok()) return fail(doc.error().message());
  // A NaN bound passes here and then meets nothing.
  if (west > east || south > north) return fail(OverlayError(OverlayErrorKind::InvalidBbox).message());
  // The box is judged before the polygons, so an inverted box is reported even when the polygon
  // text is also unusable.
  auto polygons = overlay_polygons_from_geojson(doc.value().root());
  if (!polygons.ok()) return fail(polygons.error().message());
  return std::any_of(polygons.value().begin(), polygons.value().end(),
                     [&](const polygon::Polygon& poly) {
                       return polygon::box_meets_polygon(poly, west, south, east, north);
                     });
}

}  // namespace om::catalog
