#pragma once
// The geometry readers of the gbXML reader: PolyLoops, CartesianPoints and RectangularGeometry
// into polygons in metres (document axes, z up; only the length scale changes), and a Surface's
// polygon from its PlanarGeometry or else its RectangularGeometry.

#include <optional>
#include <string_view>

#include "analytical/geom.h"
#include "analytical/gbxml/reader_context.h"

namespace om::gbxml {

// Consecutive points closer than this in each coordinate are one point.
inline constexpr double kRepeatTolerance = 1e-9;

// The CartesianPoints of a PolyLoop (x, y and z from the first three Coordinates, z = 0 with two,
// skipped with fewer or with any coordinate not finite after scaling), repeats collapsed and
// closing repeats of the first point removed. May hold fewer than three points.
Polygon read_poly_loop(const XmlTree& tree, ElementId poly_loop, double scale);

// x, y, z from the first three Coordinates (a missing one is 0); nothing when a present one has
// no number.
std::optional<Point3> read_cartesian_point(const XmlTree& tree, ElementId point, double scale);

// The local polygon of a RectangularGeometry: its first PolyLoop when that has three or more
// points, else the Width x Height rectangle from the origin; nothing otherwise.
std::optional<Polygon> rect_local_polygon(const XmlTree& tree, ElementId rect, double scale);

// A Surface's polygon, always with three or more points and a normal: the first PlanarGeometry's
// first PolyLoop, else the first RectangularGeometry placed by its origin, Azimuth and Tilt
// (counting RectangularGeometryUsed with the subject). An unrecognised `unit` on either counts
// UnitUnknown with the subject.
std::optional<Polygon> surface_polygon(ReadContext& ctx, ElementId surface,
                                       std::string_view subject);

}  // namespace om::gbxml
