#pragma once
// The exact sign of a planar orientation on doubles, and the predicates built on it: where a
// point lies against a ring, and whether a closed box meets a polygon. The integer-grid
// orientation of the Clipper adapter is exact only on its own grid; these are exact on the
// doubles themselves whenever the products of coordinate differences stay normal doubles (every
// geographic input, and figures scaled by 2^±200). Coordinates near 2^±600, where those products
// overflow or underflow, are outside what they answer for.

#include <array>
#include <span>

#include "polygon/clip_polygons.h"

namespace om::polygon {

using Point = std::array<double, 2>;

// The sign of the determinant | a-c  b-c |: +1 when a, b, c turn counter-clockwise, -1 when
// clockwise, 0 when collinear, exactly. A floating filter answers most calls; the rest sum the
// six exact products as an expansion. A NaN or infinite input gives 0 (no defined turn).
int orientation_sign(Point a, Point b, Point c);

// Whether p lies on the closed segment [a, b] (a may equal b), exactly.
bool on_segment(Point a, Point b, Point p);

// Whether the closed segments [a, b] and [c, d] share a point, exactly; degenerate segments are
// points.
bool segments_meet(Point a, Point b, Point c, Point d);

enum class RingSide : unsigned char { Outside, Boundary, Inside };

// A point against a ring (its positions in order, closing edge from last to first implied; a
// repeated closing position adds a zero edge). On a segment by exact orientation and a box test,
// else inside when its winding number is not zero. An empty ring has the point outside; a ring
// of one position has it on the boundary when they are equal. A NaN or infinite point is outside.
RingSide ring_side(std::span<const Point> ring, Point p);

// A point strictly inside the outer ring and outside every hole (not on any ring).
bool polygon_contains_strictly(const Polygon& polygon, Point p);

// Whether the closed box [west, east] x [south, north] shares a point with the polygon's region
// (the outer ring with its boundary, minus the open inside of every hole; a hole's ring belongs
// to the polygon). A ring vertex in the box, a box corner in the region, or two closed edges
// meeting decide. A NaN bound meets nothing (such a box has no point); infinite bounds meet
// what lies within them. The box must not be inverted.
bool box_meets_polygon(const Polygon& polygon, double west, double south, double east,
                       double north);

}  // namespace om::polygon
