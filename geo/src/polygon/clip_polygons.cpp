#include "polygon/clip_polygons.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "core/error_table.h"
#include "core/message.h"

namespace om::polygon {
namespace {

constexpr ErrorRow<PolygonFaultKind> kRows[] = {
    {PolygonFaultKind::NonFinite, "polygon operand holds a coordinate that is not finite"},
    {PolygonFaultKind::SpanTooWide, "polygon operands span more than a grid can hold"},
    {PolygonFaultKind::Library, "polygon boolean operation failed: {0}"},
};

// The integer grid both operands share: point (x, y) sits at ((x - x0) s, (y - y0) s).
struct Grid {
  double x0 = 0.0;
  double y0 = 0.0;
  double scale = 1.0;

  ClipperLib::IntPoint to_grid(const std::array<double, 2>& p) const {
    // Finite and within [0, 2^kGridBits] by construction of the grid, so the casts are exact.
    return {static_cast<ClipperLib::cInt>(std::llround((p[0] - x0) * scale)),
            static_cast<ClipperLib::cInt>(std::llround((p[1] - y0) * scale))};
  }
  std::array<double, 2> from_grid(const ClipperLib::IntPoint& p) const {
    return {x0 + static_cast<double>(p.X) / scale, y0 + static_cast<double>(p.Y) / scale};
  }
};

template <class Visit>
void for_each_ring(const Polygon& polygon, Visit&& visit) {
  visit(polygon.exterior);
  for (const wire::Ring& hole : polygon.interiors) visit(hole);
}

// Checks every coordinate, then fits the grid to the operands' common box.
Result<Grid, PolygonFault> fit_grid(std::span<const Polygon> subject, const Polygon& clip) {
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x;
  double hi_x = -lo_x, hi_y = -lo_x;
  bool finite = true;
  auto take = [&](const wire::Ring& ring) {
    for (const auto& p : ring) {
      if (!std::isfinite(p[0]) || !std::isfinite(p[1])) finite = false;
      lo_x = std::min(lo_x, p[0]);
      lo_y = std::min(lo_y, p[1]);
      hi_x = std::max(hi_x, p[0]);
      hi_y = std::max(hi_y, p[1]);
    }
  };
  for (const Polygon& p : subject) for_each_ring(p, take);
  for_each_ring(clip, take);
  if (!finite) return fail(PolygonFault::non_finite());
  Grid grid;
  if (!(lo_x <= hi_x)) return grid;  // no vertex at all
  grid.x0 = lo_x;
  grid.y0 = lo_y;
  const double span = std::max(hi_x - lo_x, hi_y - lo_y);
  if (!std::isfinite(span)) return fail(PolygonFault::span_too_wide());
  if (span > 0.0) {
    int exponent = 0;
    (void)std::frexp(span, &exponent);  // span < 2^exponent
    // span * 2^(kGridBits - exponent) < 2^kGridBits; the exponent stays where 2^e is a normal double.
    const int e = std::clamp(kGridBits - exponent, -1000, 1000);
    grid.scale = std::ldexp(1.0, e);
  }
  return grid;
}

void add_shape(ClipperLib::Clipper& clipper, const Polygon& polygon, ClipperLib::PolyType role,
               const Grid& grid, ClipperLib::Path& path) {
  for_each_ring(polygon, [&](const wire::Ring& ring) {
    if (ring.empty()) return;
    path.clear();
    for (const auto& p : ring) path.push_back(grid.to_grid(p));
    // A ring with fewer than three distinct corners encloses nothing; the library says so by
    // refusing it, which changes no answer.
    (void)clipper.AddPath(path, role, true);
  });
}

wire::Ring ring_of(const ClipperLib::Path& contour, const Grid& grid) {
  wire::Ring ring;
  ring.reserve(contour.size() + 1);
  for (const auto& p : contour) ring.push_back(grid.from_grid(p));
  if (!ring.empty()) ring.push_back(ring.front());
  return ring;
}

// Each outer contour with its holes, in the tree's order; islands inside a hole follow the
// polygon whose hole holds them. An explicit stack: nesting depth is the input's to choose.
std::vector<Polygon> read_tree(const ClipperLib::PolyTree& tree, const Grid& grid) {
  std::vector<Polygon> out;
  std::vector<const ClipperLib::PolyNode*> stack;
  auto push_reversed = [&](const ClipperLib::PolyNodes& nodes) {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) stack.push_back(*it);
  };
  push_reversed(tree.Childs);
  std::vector<const ClipperLib::PolyNode*> islands;
  while (!stack.empty()) {
    const ClipperLib::PolyNode* outer = stack.back();
    stack.pop_back();
    Polygon polygon;
    polygon.exterior = ring_of(outer->Contour, grid);
    islands.clear();
    for (const ClipperLib::PolyNode* hole : outer->Childs) {
      polygon.interiors.push_back(ring_of(hole->Contour, grid));
      islands.insert(islands.end(), hole->Childs.begin(), hole->Childs.end());
    }
    out.push_back(std::move(polygon));
    for (auto it = islands.rbegin(); it != islands.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

}  // namespace

std::string PolygonFault::message() const {
  return format_message(row_text<kRows>(kind_), {std::string_view(what_)});
}

Result<std::vector<Polygon>, PolygonFault> clip_polygons(std::span<const Polygon> subject,
                                                         const Polygon& clip, BooleanOp op) {
  if (op == BooleanOp::Intersection && subject.empty()) return std::vector<Polygon>{};
  auto grid = fit_grid(subject, clip);
  if (!grid.ok()) return fail(std::move(grid).error());
  const Grid& g = grid.value();
  try {
    ClipperLib::Clipper clipper;
    ClipperLib::Path path;
    for (const Polygon& p : subject) add_shape(clipper, p, ClipperLib::ptSubject, g, path);
    add_shape(clipper, clip, ClipperLib::ptClip, g, path);
    ClipperLib::PolyTree tree;
    const ClipperLib::ClipType type =
        op == BooleanOp::Intersection ? ClipperLib::ctIntersection : ClipperLib::ctUnion;
    if (!clipper.Execute(type, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd)) {
      return fail(PolygonFault::library("the operation did not complete"));
    }
    return read_tree(tree, g);
  } catch (const ClipperLib::clipperException& e) {
    return fail(PolygonFault::library(e.what()));
  }
}

}  // namespace om::polygon
