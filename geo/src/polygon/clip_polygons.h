#pragma once
// The one adapter over the polygon boolean library (Clipper 1). Operands are moved onto an
// integer grid anchored at their common lower-left corner, scaled by a power of two so that the
// wider side spans at most 2^52 steps: every grid coordinate is an exact double, a step is finer
// than the doubles near the operands (a vertex the operation keeps comes back where it was, to
// the last bit or next to it), and the way back (one division by a power of two, one addition)
// rounds once. The library takes its 128-bit products past 2^30; measured on 20,000 crossing
// polygons that costs nothing visible beside reading and writing the JSON. Each operand is one
// shape under the even-odd rule: a point belongs to it when it lies inside an odd number of its
// rings, so where two members of one subject overlap, the overlap is not part of the subject.
//
// A fault of the operation (a coordinate that is not finite, operands too far apart for any
// grid, an exception or a failed run of the library) comes back as a `PolygonFault` value, which
// a caller contains per feature. Memory that could not be had, inside the library too, is
// std::bad_alloc, the one exception that leaves this adapter: never a fault of the input.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "wire/polygon_rings.h"

namespace om::polygon {

// An exterior ring and its holes; every ring closed (last point equals first) unless empty.
using Polygon = wire::PolygonRings;

enum class BooleanOp : std::uint8_t { Intersection, Union, Difference };

// How an operand's rings make its area. EvenOdd: inside an odd number of rings. NonZero: a
// non-zero winding number (callers orient rings first when windings must not cancel).
enum class FillRule : std::uint8_t { EvenOdd, NonZero };

enum class PolygonFaultKind : std::uint8_t { NonFinite, SpanTooWide, Library, Count };

class PolygonFault {
 public:
  static PolygonFault non_finite() { return {PolygonFaultKind::NonFinite, {}}; }
  static PolygonFault span_too_wide() { return {PolygonFaultKind::SpanTooWide, {}}; }
  // The library's own text of what went wrong.
  static PolygonFault library(std::string what) { return {PolygonFaultKind::Library, std::move(what)}; }

  PolygonFaultKind kind() const { return kind_; }
  std::string message() const;

 private:
  PolygonFault(PolygonFaultKind kind, std::string what) : kind_(kind), what_(std::move(what)) {}
  PolygonFaultKind kind_;
  std::string what_;
};

// The wider side of the grid, in steps.
inline constexpr int kGridBits = 52;

// `op` of the subject shape (all rings of all subject polygons) with the clip shape (the clip
// polygon's rings). The result lists polygons, each exterior first, then its holes, every ring
// closed; an island inside a hole is a polygon of its own after its parent. Intersection with
// an empty subject is empty; the union of an empty subject with the clip is the clip, rebuilt.
Result<std::vector<Polygon>, PolygonFault> clip_polygons(std::span<const Polygon> subject,
                                                         const Polygon& clip, BooleanOp op);

// One operand of `boolean_op`: all rings of all its polygons, under its own fill rule.
struct Operand {
  std::span<const Polygon> polygons = {};
  FillRule fill = FillRule::EvenOdd;
};

// The outcome of `boolean_op`, with both areas measured on the operation's grid (in the input's
// square units): a subject whose area the operation leaves unchanged reports equal areas exactly,
// not two values that differ in the last bits of two roundings.
struct BooleanResult {
  std::vector<Polygon> polygons;
  double subject_area = 0.0;
  double result_area = 0.0;
};

// `op` of subject and clip on one grid fitted to both (read_tree's polygon order). Union of two
// empty operands is empty; an empty clip leaves the subject rebuilt for union and difference.
Result<BooleanResult, PolygonFault> boolean_op(Operand subject, Operand clip, BooleanOp op);

// The union of a set under the non-zero rule (every ring taken together, windings added).
Result<std::vector<Polygon>, PolygonFault> union_nonzero(std::span<const Polygon> polygons);

// Each polygon's outline made counter-clockwise and its holes clockwise (x right, y up), by the
// sign of their shoelace areas; a ring of zero area keeps its order.
void orient_polygons(std::span<Polygon> polygons);

// Planar area: per polygon, |shoelace(exterior)| minus |shoelace(hole)| for every hole; a ring of
// fewer than three positions or whose first and last positions differ counts zero.
double polygons_area(std::span<const Polygon> polygons);

// Whether a point set (points, open paths, polygons under even-odd) and a polygon set under
// even-odd share a point, boundaries included. Decided on one grid fitted to both with exact
// integer orientation tests; a fault (a coordinate not finite, a span no grid holds) answers
// false.
struct PointSet {
  std::span<const std::array<double, 2>> points = {};
  std::span<const wire::Ring> paths = {};  // open polylines
  std::span<const Polygon> polygons = {};
};
bool intersects(const PointSet& a, std::span<const Polygon> b);

}  // namespace om::polygon
