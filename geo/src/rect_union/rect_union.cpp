/*
 * Clips each rectangle to the clip box, then sweeps the strips between consecutive distinct x
 * boundaries, holding the rectangles that span each strip in an active list sorted by (south,
 * north), so each strip's joined y coverage comes out ordered. A strip fuses into the slab before
 * it when their coverages match, or when the thinner one is narrower than the width tolerance and
 * lies inside the other's coverage. Slab edges within that tolerance of the clip then snap to it,
 * and each slab interval becomes one piece.
 */
#include "rect_union/rect_union.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "core/nan_minmax.h"

namespace om::rect_union {
namespace {

struct Rect {
  double west, south, east, north;
};

struct Interval {
  double lo, hi;
};

struct Slab {
  double x0, x1;
  std::vector<Interval> coverage;
};

// A total order on doubles that puts -0.0 before +0.0 (and NaN after +inf, though clipped
// boundaries are never NaN): the sorts' results must not depend on the algorithm.
std::int64_t total_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  // Negative doubles have the sign bit set, so flipping the other 63 bits reverses their order;
  // -0.0 maps to -1, just below +0.0 at 0.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

bool total_less(double a, double b) { return total_key(a) < total_key(b); }


// Widths come from the raw, unclipped quadruples. Example: widths 1.0 and 1.00005 give 5e-5, while
// widths 1 and 2 give 1, which is capped to 1e-4.
double tolerance_of(std::span<const double> r) {
  const std::size_t n = r.size() / 4;
  if (n == 0) return 0.0;
  double max = -std::numeric_limits<double>::infinity();
  double min = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    const double width = r[4 * i + 2] - r[4 * i];
    if (std::isnan(width)) continue;
    if (width > max) max = width;
    if (width < min) min = width;
  }
  const double spread = max - min;
  if (std::isnan(spread) || std::isinf(spread)) {
    // Every width NaN leaves -inf - +inf = -inf; an infinite width gives +inf or NaN.
    if (spread == -std::numeric_limits<double>::infinity()) return spread;
    return kMaxSlabTolerance;
  }
  return spread < kMaxSlabTolerance ? spread : kMaxSlabTolerance;
}

bool interval_less(const Interval& a, const Interval& b) {
  if (total_key(a.lo) != total_key(b.lo)) return total_less(a.lo, b.lo);
  return total_less(a.hi, b.hi);
}

// Joins touching or overlapping intervals of a list sorted by lo then hi, in place.
void join_sorted(std::vector<Interval>& v) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Using hi >= lo joins touching intervals too, so [0,1] and [1,2] become [0,2]; sorted input
    // means only the last kept interval can reach the next one.
    if (out > 0 && v[out - 1].hi >= v[i].lo) {
      if (v[i].hi > v[out - 1].hi) v[out - 1].hi = v[i].hi;
    } else {
      v[out++] = v[i];
    }
  }
  v.resize(out);
}

bool same_coverage(const std::vector<Interval>& a, const std::vector<Interval>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].lo == b[i].lo && a[i].hi == b[i].hi)) return false;
  }
  return true;
}

// Whether every inner interval lies inside one outer interval: one pass over both sorted lists,
// the outer position never reset.
bool contained_in(const std::vector<Interval>& inner, const std::vector<Interval>& outer) {
  std::size_t j = 0;
  for (const Interval& in : inner) {
    while (j < outer.size() && in.hi > outer[j].hi) ++j;
    if (j == outer.size() || outer[j].lo > in.lo) return false;
  }
  return true;
}

}  // namespace

Result<double, WireError> rect_union_slab_tolerance_deg(std::span<const double> rectangles) {
  if (rectangles.size() % 4 != 0) return fail(WireError::rectangle_length(rectangles.size()));
  return tolerance_of(rectangles);
}

Result<std::vector<double>, WireError> rect_union_decompose(const std::array<double, 4>& clip,
                                                            std::span<const double> rectangles) {
  if (rectangles.size() % 4 != 0) return fail(WireError::rectangle_length(rectangles.size()));
  const double cw = clip[0], cs = clip[1], ce = clip[2], cn = clip[3];

  std::vector<Rect> kept;
  for (std::size_t i = 0; i + 4 <= rectangles.size(); i += 4) {
    const Rect r{max_ignoring_nan(cw, rectangles[i]), max_ignoring_nan(cs, rectangles[i + 1]),
                 min_ignoring_nan(ce, rectangles[i + 2]), min_ignoring_nan(cn, rectangles[i + 3])};
    // Only rectangles with positive area after clipping are kept; a NaN left here fails both
    // comparisons and drops the rectangle.
    if (r.east > r.west && r.north > r.south) kept.push_back(r);
  }
  std::vector<double> pieces;
  if (kept.empty()) return pieces;

  // Computed from every input quadruple, including the ones just dropped.
  const double tolerance = tolerance_of(rectangles);

  std::vector<double> xs;
  xs.reserve(kept.size() * 2);
  for (const Rect& r : kept) {
    xs.push_back(r.west);
    xs.push_back(r.east);
  }
  std::sort(xs.begin(), xs.end(), total_less);
  // Duplicates are found by bit pattern, so -0.0 and +0.0 stay distinct boundaries.
  xs.erase(std::unique(xs.begin(), xs.end(),
                       [](double a, double b) { return total_key(a) == total_key(b); }),
           xs.end());

  // Sorting by west lets the sweep admit rectangles with one forward cursor.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Rect& a, const Rect& b) { return total_less(a.west, b.west); });

  // The active set is kept sorted by (south, north), so each strip's coverage comes out in order
  // without a sort of its own.
  auto by_interval = [](const Rect* a, const Rect* b) {
    return interval_less({a->south, a->north}, {b->south, b->north});
  };
  std::vector<Slab> slabs;
  std::vector<const Rect*> active;
  std::vector<Interval> coverage;
  std::vector<Interval> joined;
  std::size_t next = 0;
  for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
    const double q = xs[k], r = xs[k + 1];
    while (next < kept.size() && kept[next].west <= q) {
      const Rect* added = &kept[next++];
      active.insert(std::upper_bound(active.begin(), active.end(), added, by_interval), added);
    }
    // What remains has west <= q and east > q; since r is the next boundary, every active
    // rectangle covers the whole strip.
    std::erase_if(active, [q](const Rect* a) { return a->east <= q; });
    // A gap strip makes no slab, and the next slab then cannot start at the previous x1, so slabs
    // never fuse across a gap.
    if (active.empty()) continue;

    coverage.clear();
    for (const Rect* a : active) coverage.push_back({a->south, a->north});
    join_sorted(coverage);

    if (!slabs.empty() && slabs.back().x1 == q) {
      Slab& prev = slabs.back();
      const bool extend =
          same_coverage(prev.coverage, coverage) ||
          (tolerance > r - q && contained_in(coverage, prev.coverage)) ||
          (tolerance > prev.x1 - prev.x0 && contained_in(prev.coverage, coverage));
      // Example with tolerance 5e-5: slab [0,1] covering [0,2] meets strip [1,1.00003] covering
      // [0.5,1]; the strip is 3e-5 wide and inside, so the slab becomes [0,1.00003] covering
      // [0,2].
      if (extend) {
        prev.x1 = r;
        joined.clear();
        // The merge keeps the by-lo order that join_sorted needs to form the union of both
        // coverages.
        std::merge(prev.coverage.begin(), prev.coverage.end(), coverage.begin(), coverage.end(),
                   std::back_inserter(joined), interval_less);
        join_sorted(joined);
        prev.coverage.swap(joined);
        continue;
      }
    }
    slabs.push_back({q, r, coverage});
  }

  if (!slabs.empty()) {
    // Only the first slab's west and the last slab's east snap in x, while every slab snaps its
    // lowest and highest interval in y; those exist because a slab is only made from a non-empty
    // strip.
    if (tolerance > slabs.front().x0 - cw) slabs.front().x0 = cw;
    if (tolerance > ce - slabs.back().x1) slabs.back().x1 = ce;
    for (Slab& s : slabs) {
      if (tolerance > s.coverage.front().lo - cs) s.coverage.front().lo = cs;
      if (tolerance > cn - s.coverage.back().hi) s.coverage.back().hi = cn;
    }
  }
  // Counting first lets the output be allocated once; pieces run x-major, then by y.
  std::size_t count = 0;
  for (const Slab& s : slabs) count += s.coverage.size();
  pieces.reserve(count * 4);
  for (const Slab& s : slabs) {
    for (const Interval& iv : s.coverage) {
      pieces.insert(pieces.end(), {s.x0, iv.lo, s.x1, iv.hi});
    }
  }
  return pieces;
}

}  // namespace om::rect_union
