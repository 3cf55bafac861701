/*
 * Cuts a polyline between two length fractions, with lengths measured in the plane in the input
 * units. point_at walks the segments to place a distance. split_polyline builds the piece from the
 * two cut points and the vertices strictly between them.
 */
#include "walk/split_polyline.h"

#include <algorithm>
#include <cmath>

namespace om::walk {
namespace {

double segment_length(const Position& a, const Position& b) {
  const double dx = b[0] - a[0];
  const double dy = b[1] - a[1];
  return std::sqrt(dx * dx + dy * dy);
}

Position point_at(std::span<const Position> p, double length, double d) {
  // A negative distance is shifted once by the length, and zero-length segments are skipped so f
  // never divides by zero. For example, on (0,0)-(2,0), d = -0.5 gives (1.5, 0).
  if (d < 0) d += length;
  if (d <= 0) return p.front();
  if (d >= length) return p.back();
  double walked = 0.0;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const double seg = segment_length(p[i], p[i + 1]);
    if (seg == 0.0) continue;
    if (walked + seg >= d) {
      const double f = (d - walked) / seg;
      return {p[i][0] + (p[i + 1][0] - p[i][0]) * f, p[i][1] + (p[i + 1][1] - p[i][1]) * f};
    }
    walked += seg;
  }
  return p.back();  // a NaN distance finds no segment
}

}  // namespace

double planar_length(std::span<const Position> positions) {
  double total = 0.0;
  for (std::size_t i = 0; i + 1 < positions.size(); ++i) {
    total += segment_length(positions[i], positions[i + 1]);
  }
  return total;
}

PolylinePiece split_polyline(std::span<const Position> p, double a, double b) {
  const double length = planar_length(p);
  if (a == b || (a >= 1 && b >= 1) || (a <= -1 && b <= -1)) return point_at(p, length, a * length);
  const double s = a * length;
  const double e = b * length;
  // A span that wraps exactly onto one place gives a single point, under exact float equality. For
  // example, s = -1 and e = 1 on a length of 2.
  if ((s < 0 && 0 < e && std::fabs(s) + e == length) ||
      (e < 0 && 0 < s && std::fabs(e) + s == length)) {
    return point_at(p, length, s);
  }
  const Position start = point_at(p, length, s);
  const Position end = point_at(p, length, e);
  const double s1 = s < 0 ? s + length : s;
  const double e1 = e < 0 ? e + length : e;
  const bool reverse = s1 > e1;
  // fmin/fmax pass over a NaN (a fraction read from the text "nan"), so such a bound falls back
  // to the other one instead of poisoning the walk.
  const double lo = std::fmax(std::fmin(s1, e1), 0.0);
  const double hi = std::fmax(s1, e1);
  std::vector<Position> piece;
  piece.push_back(reverse ? end : start);
  double w = 0.0;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    // w is the distance at vertex i. Vertices exactly at lo or hi are left out, because the cut
    // points already stand there.
    if (lo < w && w < hi) {
      piece.push_back(p[i]);
    } else if (w >= hi) {
      break;
    }
    w += segment_length(p[i], p[i + 1]);
  }
  piece.push_back(reverse ? start : end);
  // A reversed span is collected forward and then flipped, so the piece runs from the start
  // fraction to the end fraction.
  if (reverse) std::reverse(piece.begin(), piece.end());
  return piece;
}

}  // namespace om::walk
