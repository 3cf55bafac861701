#include "polygon/exact_orientation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace om::polygon {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon() / 2;  // 2^-53
// The relative bound of the filter on det = (ax-cx)(by-cy) - (ay-cy)(bx-cx): with |det| above
// it times |left| + |right|, the rounded sign is the exact sign.
constexpr double kFilterBound = (3.0 + 16.0 * kEpsilon) * kEpsilon;
// 2^27 + 1: Dekker's splitter for a double's 53 bits.
constexpr double kSplitter = 134217729.0;

// a + b = s + err exactly (Knuth's two-sum).
inline void two_sum(double a, double b, double& s, double& err) {
  s = a + b;
  const double bv = s - a;
  const double av = s - bv;
  err = (a - av) + (b - bv);
}

inline void split(double a, double& hi, double& lo) {
  const double c = kSplitter * a;
  const double big = c - a;
  hi = c - big;
  lo = a - hi;
}

// a * b = p + err exactly while nothing overflows or underflows (Dekker's product; no fused
// multiply-add, which the build keeps out and the baseline processor may lack).
inline void two_product(double a, double b, double& p, double& err) {
  p = a * b;
  double ahi, alo, bhi, blo;
  split(a, ahi, alo);
  split(b, bhi, blo);
  err = alo * blo - (((p - ahi * bhi) - alo * bhi) - ahi * blo);
}

// The sign of a sum of terms, exactly: the terms are folded into a non-overlapping expansion
// (Shewchuk's grow-expansion), whose sign is the sign of its largest non-zero component.
int exact_sign_of_sum(std::span<const double> terms) {
  std::array<double, 16> e{};
  std::size_t n = 0;
  for (double t : terms) {
    double q = t;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      double s, err;
      two_sum(q, e[i], s, err);
      q = s;
      if (err != 0.0) e[kept++] = err;
    }
    if (q != 0.0) e[kept++] = q;
    n = kept;
  }
  for (std::size_t i = n; i-- > 0;) {
    if (e[i] > 0.0) return 1;
    if (e[i] < 0.0) return -1;
  }
  return 0;
}

int exact_orientation(Point a, Point b, Point c) {
  // det = ax by - ax cy - cx by - ay bx + ay cx + cy bx (the cx cy terms cancel).
  std::array<double, 12> t{};
  two_product(a[0], b[1], t[0], t[1]);
  two_product(-a[0], c[1], t[2], t[3]);
  two_product(-c[0], b[1], t[4], t[5]);
  two_product(-a[1], b[0], t[6], t[7]);
  two_product(a[1], c[0], t[8], t[9]);
  two_product(c[1], b[0], t[10], t[11]);
  return exact_sign_of_sum(t);
}

inline bool finite(Point p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

inline bool in_closed_box(Point a, Point b, Point p) {
  return std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) &&
         std::min(a[1], b[1]) <= p[1] && p[1] <= std::max(a[1], b[1]);
}

// The ring's edges as (from, to) pairs, the closing edge included.
template <class Fn>
bool any_edge(std::span<const Point> ring, Fn&& fn) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (fn(ring[i], ring[i + 1 == n ? 0 : i + 1])) return true;
  }
  return false;
}

}  // namespace

int orientation_sign(Point a, Point b, Point c) {
  if (!finite(a) || !finite(b) || !finite(c)) return 0;
  const double left = (a[0] - c[0]) * (b[1] - c[1]);
  const double right = (a[1] - c[1]) * (b[0] - c[0]);
  const double det = left - right;
  const double bound = kFilterBound * (std::fabs(left) + std::fabs(right));
  // The filter's bound holds only for normal results; a tiny or overflowed figure goes exact.
  if (std::isfinite(det) && bound >= std::numeric_limits<double>::min()) {
    if (det > bound) return 1;
    if (-det > bound) return -1;
  }
  return exact_orientation(a, b, c);
}

bool on_segment(Point a, Point b, Point p) {
  return in_closed_box(a, b, p) && orientation_sign(a, b, p) == 0;
}

bool segments_meet(Point a, Point b, Point c, Point d) {
  const int o1 = orientation_sign(a, b, c);
  const int o2 = orientation_sign(a, b, d);
  const int o3 = orientation_sign(c, d, a);
  const int o4 = orientation_sign(c, d, b);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return (o1 == 0 && in_closed_box(a, b, c)) || (o2 == 0 && in_closed_box(a, b, d)) ||
         (o3 == 0 && in_closed_box(c, d, a)) || (o4 == 0 && in_closed_box(c, d, b));
}

RingSide ring_side(std::span<const Point> ring, Point p) {
  if (!finite(p) || ring.empty()) return RingSide::Outside;
  if (ring.size() == 1) return ring[0] == p ? RingSide::Boundary : RingSide::Outside;
  long long winding = 0;
  bool boundary = false;
  any_edge(ring, [&](Point a, Point b) {
    const int o = orientation_sign(a, b, p);
    if (o == 0 && in_closed_box(a, b, p)) {
      boundary = true;
      return true;
    }
    if (a[1] <= p[1]) {
      if (b[1] > p[1] && o > 0) ++winding;
    } else if (b[1] <= p[1] && o < 0) {
      --winding;
    }
    return false;
  });
  if (boundary) return RingSide::Boundary;
  return winding != 0 ? RingSide::Inside : RingSide::Outside;
}

bool polygon_contains_strictly(const Polygon& polygon, Point p) {
  if (polygon.exterior.empty()) return false;
  if (ring_side(polygon.exterior, p) != RingSide::Inside) return false;
  return std::none_of(polygon.interiors.begin(), polygon.interiors.end(), [&](const auto& hole) {
    return ring_side(hole, p) != RingSide::Outside;
  });
}

bool box_meets_polygon(const Polygon& polygon, double west, double south, double east,
                       double north) {
  if (std::isnan(west) || std::isnan(south) || std::isnan(east) || std::isnan(north)) {
    return false;
  }
  // The polygon's own extent: the box is cut down to it, which changes no shared point and
  // makes every bound finite.
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  bool any = false;
  auto extend = [&](const wire::Ring& ring) {
    for (const Point& q : ring) {
      x0 = std::min(x0, q[0]);
      y0 = std::min(y0, q[1]);
      x1 = std::max(x1, q[0]);
      y1 = std::max(y1, q[1]);
      any = true;
    }
  };
  extend(polygon.exterior);
  for (const auto& hole : polygon.interiors) extend(hole);
  if (!any) return false;
  if (!(x0 <= x1 && y0 <= y1)) return false;  // a NaN position: no defined region
  const double w = std::max(west, x0), s = std::max(south, y0);
  const double e = std::min(east, x1), n = std::min(north, y1);
  if (w > e || s > n) return false;

  auto vertex_in_box = [&](const wire::Ring& ring) {
    return std::any_of(ring.begin(), ring.end(), [&](const Point& q) {
      return w <= q[0] && q[0] <= e && s <= q[1] && q[1] <= n;
    });
  };
  if (vertex_in_box(polygon.exterior)) return true;
  if (std::any_of(polygon.interiors.begin(), polygon.interiors.end(), vertex_in_box)) return true;

  const std::array<Point, 4> corners = {Point{e, s}, Point{e, n}, Point{w, n}, Point{w, s}};
  for (const Point& c : corners) {
    if (polygon.exterior.empty() || ring_side(polygon.exterior, c) == RingSide::Outside) continue;
    const bool in_hole =
        std::any_of(polygon.interiors.begin(), polygon.interiors.end(),
                    [&](const auto& hole) { return ring_side(hole, c) == RingSide::Inside; });
    if (!in_hole) return true;
  }

  auto crosses_box = [&](const wire::Ring& ring) {
    return any_edge(ring, [&](Point a, Point b) {
      // Edges whose own box misses the box cannot meet it.
      if (std::max(a[0], b[0]) < w || std::min(a[0], b[0]) > e || std::max(a[1], b[1]) < s ||
          std::min(a[1], b[1]) > n) {
        return false;
      }
      for (std::size_t i = 0; i < 4; ++i) {
        if (segments_meet(a, b, corners[i], corners[(i + 1) % 4])) return true;
      }
      return false;
    });
  };
  if (crosses_box(polygon.exterior)) return true;
  return std::any_of(polygon.interiors.begin(), polygon.interiors.end(), crosses_box);
}

}  // namespace om::polygon
