#pragma once
// Stage 2 of the city overlay gate: a city's outline (a GeoJSON Geometry, Feature or
// FeatureCollection of Polygons and MultiPolygons) read into polygons, and the exact tests of a
// point and of an area's box against it.

#include <string_view>
#include <vector>

#include "catalog/overlay_error.h"
#include "core/result.h"
#include "json/json_document.h"
#include "polygon/clip_polygons.h"

namespace om::catalog {

// Appends the polygons one geometry holds; a geometry that is not a polygon kind adds nothing.
Status<OverlayError> overlay_polygons_from_geometry(json::Value geometry,
                                                    std::vector<polygon::Polygon>& out);

// Every polygon of the outline document, in document order; none at all is a refusal.
Result<std::vector<polygon::Polygon>, OverlayError> overlay_polygons_from_geojson(
    json::Value document);

// The point lies strictly inside some polygon (not on any of its rings, not in a hole).
Result<bool, std::string> overlay_point_in_polygon(std::string_view polygon_geojson, double lon,
                                                   double lat);

// The closed box [west, east] x [south, north] shares a point with some polygon. The outline's
// syntax is judged first, then the box's order, then the outline's shape.
Result<bool, std::string> overlay_aoi_intersects_polygon(std::string_view polygon_geojson,
                                                         double west, double south, double east,
                                                         double north);

}  // namespace om::catalog
