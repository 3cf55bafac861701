// The floor sensor grid. Step numbers in comments follow the grid's order: bounding points and
// sensor height, the frame, the raw grid size, raw points, candidates, the hit test, the index.

#include "interior_parts/grid.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "binary_result/daylight/json_number.h"
#include "core/nan_minmax.h"
#include "core/parallel.h"
#include "core/f32_round.h"
#include "interior_parts/interior_texts.h"
#include "interior_parts/merge_sort.h"
#include "json/compact_writer.h"

namespace om::interior {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Pt2 = std::array<double, 2>;

// Hit points per pool task, and raw points per block (the most the grid ever holds at once).
constexpr std::uint64_t kChunkPoints = 4096;
// 262144 raw points; the block buffer never grows beyond this, whatever the grid size.
constexpr std::uint64_t kBlockPoints = 64 * kChunkPoints;
// Hulls with this many points or more project their edges on the pool.
constexpr std::size_t kParallelHullEdges = 64;
// At most 512 by 512 cells, so each row and column index fits the 16-bit cell ranges.
constexpr std::size_t kMaxCellsPerSide = 512;

// Form A is the origin (ox, oy), the angle theta and the extents ea and eb along the rotated axes;
// form B uses the min and max bounds of the box.
struct Frame {
  bool rotated = false;  // form A (origin, angle, extents); else form B (the box)
  double ox = 0, oy = 0, theta = 0, ea = 0, eb = 0;
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};

// The box expressed as form A with angle 0, its origin at the minimum corner and its extents equal
// to its size.
Frame axis_aligned(const Frame& box) {
  Frame f = box;
  f.rotated = true;
  f.ox = box.xmin;
  f.oy = box.ymin;
  f.theta = 0;
  f.ea = box.xmax - box.xmin;
  f.eb = box.ymax - box.ymin;
  return f;
}

// The z of (last − prev) × (p − prev): positive when the three points turn counterclockwise.
double cross(const Pt2& prev, const Pt2& last, const Pt2& p) {
  const double ax = last[0] - prev[0], ay = last[1] - prev[1];
  const double bx = p[0] - prev[0], by = p[1] - prev[1];
  return by * ax - bx * ay;
}

// A monotone chain over points sorted by x then y with repeats removed; `<= 0` also drops
// collinear points, so only corners remain, listed counterclockwise. Each chain's last point
// starts the other chain and is left out.
std::vector<Pt2> convex_hull(const std::vector<Pt2>& sorted) {
  std::vector<Pt2> lower, upper;
  for (const Pt2& p : sorted) {
    while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0) {
      lower.pop_back();
    }
    lower.push_back(p);
  }
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0) {
      upper.pop_back();
    }
    upper.push_back(*it);
  }
  std::vector<Pt2> hull(lower.begin(), lower.end() - 1);
  hull.insert(hull.end(), upper.begin(), upper.end() - 1);
  return hull;
}

struct EdgeRect {
  bool usable = false;
  double qx = 0, qy = 0, amin = 0, bmin = 0, ea = 0, eb = 0, area = 0;
};

// For the edge from point i to the next (wrapping at the end), the unit direction q sets the axis
// a = p·q and its left normal sets b; the rectangle spans every hull point's a and b. Edges
// shorter than 1e-10 are unusable.
EdgeRect edge_rect(const std::vector<Pt2>& hull, std::size_t i) {
  EdgeRect e;
  const Pt2& p0 = hull[i];
  const Pt2& p1 = hull[(i + 1) % hull.size()];
  const double dx = p1[0] - p0[0], dy = p1[1] - p0[1];
  const double len = std::sqrt(dx * dx + dy * dy);
  if (len < 1e-10) return e;
  e.usable = true;
  e.qx = dx / len;
  e.qy = dy / len;
  double amax = kNaN, amin = kNaN, bmax = kNaN, bmin = kNaN;
  for (const Pt2& p : hull) {
    const double a = p[1] * e.qy + p[0] * e.qx;
    const double b = p[1] * e.qx - p[0] * e.qy;
    amax = max_ignoring_nan(amax, a);
    amin = min_ignoring_nan(amin, a);
    bmax = max_ignoring_nan(bmax, b);
    bmin = min_ignoring_nan(bmin, b);
  }
  e.amin = amin;
  e.bmin = bmin;
  e.ea = amax - amin;
  e.eb = bmax - bmin;
  e.area = e.ea * e.eb;
  return e;
}

// Step 2: form B, or form A around the hull's minimum-area rectangle.
Frame choose_frame(const std::vector<Pt2>& points, const Frame& box, bool use_obb,
                   ExecutionPolicy policy) {
  if (!use_obb) return box;
  // A single point has no hull, so the box is used in form A.
  if (points.size() == 1) return axis_aligned(box);
  std::vector<Pt2> sorted = points;
  stable_merge_sort(sorted, [](const Pt2& a, const Pt2& b) {
    return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
  });
  std::vector<Pt2> distinct;
  distinct.reserve(sorted.size());
  for (const Pt2& p : sorted) {
    if (distinct.empty() || !(p[0] == distinct.back()[0] && p[1] == distinct.back()[1])) {
      distinct.push_back(p);
    }
  }
  // Fewer than 3 distinct points, or an all-collinear set whose hull has fewer than 3 corners,
  // also falls back to the box in form A.
  if (distinct.size() < 3) return axis_aligned(box);
  const std::vector<Pt2> hull = convex_hull(distinct);
  if (hull.size() < 3) return axis_aligned(box);

  // Each edge's rectangle is independent; the choice walks them in hull order.
  std::vector<EdgeRect> rects(hull.size());
  // The pool is used only once the hull has at least 64 edges.
  parallel_for(hull.size() >= kParallelHullEdges ? policy : ExecutionPolicy::Sequential,
               hull.size(), [&](std::size_t i) { rects[i] = edge_rect(hull, i); });
  double best = kInf;
  const EdgeRect* taken = nullptr;
  for (const EdgeRect& e : rects) {
    // A later edge replaces the best only if smaller by more than a relative 1e-12, so near ties
    // keep the earliest edge in hull order and the choice does not depend on task timing.
    if (e.usable && e.area < best * 0.999999999999) {
      best = e.area;
      taken = &e;
    }
  }
  // With no usable edge, form B is returned.
  if (!taken) return box;
  Frame f = box;
  f.rotated = true;
  f.theta = std::atan2(taken->qy, taken->qx);
  // The rectangle's corner in world coordinates: amin along q plus bmin along the normal (−qy,
  // qx).
  f.ox = taken->amin * taken->qx - taken->bmin * taken->qy;
  f.oy = taken->amin * taken->qy + taken->bmin * taken->qx;
  f.ea = taken->ea;
  f.eb = taken->eb;
  return f;
}

// max(0, ceil(q)), a ceiling that is not a number counting as 0.
double cell_count(double q) {
  const double c = std::ceil(q);
  if (std::isnan(c)) return 0;
  return c > 0 ? c : 0;
}

std::string fixed3(double v) {
  if (std::isnan(v)) return "nan";
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

// The pad grows with the box size and the largest coordinate magnitude, and is never below 1e-6: a
// 10 by 4 box with all coordinates under 1 gets 1e-8 + 1e-6 + 1e-12.
double box_pad(const HitCandidate& c, double width, double height) {
  double big = 1.0;
  for (const double v : {c.ax, c.ay, c.bx, c.by, c.cx, c.cy}) {
    big = max_ignoring_nan(big, std::fabs(v));
  }
  return (1e-9 * max_ignoring_nan(width, height) + 1e-6) + 1e-12 * big;
}

}  // namespace

// Casts a ray straight down from (x, y, z): t is the distance to the triangle's plane, and the
// barycentric weights come from the Gram dot products precomputed in the candidate.
bool candidate_hit(const HitCandidate& c, double x, double y, double z) {
  // A nearly vertical plane is parallel to the ray and is never hit.
  if (std::fabs(c.delta) <= 1e-5) return false;
  const double t = (c.nz * (c.az - z) + (c.nx * (c.ax - x) + c.ny * (c.ay - y))) / c.delta;
  // Written as `!(t > ...)` so a NaN distance also misses; a plane slightly above the point,
  // within 1e-6, still counts.
  if (!(t > -1e-6)) return false;
  const double wx = (x + t * 0.0) - c.ax;
  const double wy = (y + t * 0.0) - c.ay;
  const double wz = (z - t) - c.az;
  const double d20 = wz * c.e1z + (c.e1x * wx + c.e1y * wy);
  const double d21 = wz * c.e2z + (c.e2y * wy + c.e2x * wx);
  const double wc = (c.d00 * d21 - c.d01 * d20) * c.r;
  const double wb = (c.d11 * d20 - c.d01 * d21) * c.r;
  const double wa = (1 - wb) - wc;
  constexpr double kHi = 1.0000000000001;
  // Weights are allowed 1e-13 outside the [0, 1] range, so a point exactly on a shared edge hits
  // one of its triangles.
  constexpr double kLo = -1e-13;
  return wc < kHi && wb < kHi && wa < kHi && wc > kLo && wb > kLo && wa > kLo &&
         finite_as_f32(t + 0.01);
}

// ---- the index

FloorHitIndex::FloorHitIndex(std::vector<HitCandidate> candidates, std::uint64_t entry_budget)
    : candidates_(std::move(candidates)) {
  // Builds a uniform grid over the candidates' padded boxes, with about sqrt(t) cells per side,
  // clamped to 1 to 512. Ten candidates give 4 by 4 cells. Each cell lists its candidates in
  // ascending index order.
  const std::size_t t = candidates_.size();
  struct Box {
    double x0, y0, x1, y1;
  };
  std::vector<Box> boxes(t);
  double gx = kNaN, gy = kNaN, hx = kNaN, hy = kNaN;
  for (std::size_t i = 0; i < t; ++i) {
    const HitCandidate& c = candidates_[i];
    const double x0 = min_ignoring_nan(min_ignoring_nan(c.ax, c.bx), c.cx);
    const double x1 = max_ignoring_nan(max_ignoring_nan(c.ax, c.bx), c.cx);
    const double y0 = min_ignoring_nan(min_ignoring_nan(c.ay, c.by), c.cy);
    const double y1 = max_ignoring_nan(max_ignoring_nan(c.ay, c.by), c.cy);
    const double pad = box_pad(c, x1 - x0, y1 - y0);
    boxes[i] = {x0 - pad, y0 - pad, x1 + pad, y1 + pad};
    gx = min_ignoring_nan(gx, boxes[i].x0);
    gy = min_ignoring_nan(gy, boxes[i].y0);
    hx = max_ignoring_nan(hx, boxes[i].x1);
    hy = max_ignoring_nan(hy, boxes[i].y1);
  }
  const double side = std::ceil(std::sqrt(static_cast<double>(t)));
  n_ = side < 1 ? 1 : side > static_cast<double>(kMaxCellsPerSide)
                          ? kMaxCellsPerSide
                          : static_cast<std::size_t>(side);
  const auto nd = static_cast<double>(n_);
  gx_ = gx;
  gy_ = gy;
  // The floor of 1e-9 keeps a cell size above zero when every box has zero width or height.
  cx_ = max_ignoring_nan(hx - gx, 1e-9) / nd;
  cy_ = max_ignoring_nan(hy - gy, 1e-9) / nd;

  std::vector<CellRange> ranges(t);
  std::vector<std::uint64_t> cells(t);
  for (std::size_t i = 0; i < t; ++i) {
    const CellRange r{static_cast<std::uint16_t>(column(boxes[i].x0)),
                      static_cast<std::uint16_t>(column(boxes[i].x1)),
                      static_cast<std::uint16_t>(row(boxes[i].y0)),
                      static_cast<std::uint16_t>(row(boxes[i].y1))};
    ranges[i] = r;
    // A candidate whose range is inverted covers no cell and is left out of the index.
    cells[i] = (r.c1 < r.c0 || r.r1 < r.r0)
                   ? 0
                   : std::uint64_t{r.c1 - r.c0 + 1u} * std::uint64_t{r.r1 - r.r0 + 1u};
    full_entries_ += cells[i];
  }

  // Past the budget, the candidates covering the most cells are set aside, widest first.
  const std::uint64_t budget =
      std::min<std::uint64_t>(entry_budget, std::numeric_limits<std::uint32_t>::max());
  std::vector<bool> wide(t, false);
  if (full_entries_ > budget) {
    std::vector<std::uint32_t> order(t);
    for (std::size_t i = 0; i < t; ++i) order[i] = static_cast<std::uint32_t>(i);
    // Sorted by covered cells, descending, with ties broken by index: with a budget of 100 and
    // counts 80, 30 and 10, the 80 is set aside, leaving 40.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return cells[a] != cells[b] ? cells[a] > cells[b] : a < b;
    });
    std::uint64_t remaining = full_entries_;
    for (const std::uint32_t i : order) {
      if (remaining <= budget) break;
      wide[i] = true;
      remaining -= cells[i];
    }
    for (std::size_t i = 0; i < t; ++i) {
      if (wide[i]) {
        // Filled in index order, so `wide_` ascends, which the merge in `hits` relies on.
        wide_.push_back(static_cast<std::uint32_t>(i));
        wide_ranges_.push_back(ranges[i]);
      }
    }
  }

  // Per-cell counts are stored one slot to the right, then turned into start offsets by the prefix
  // sum, so cell k spans offsets_[k] to offsets_[k+1].
  offsets_.assign(n_ * n_ + 1, 0);
  for (std::size_t i = 0; i < t; ++i) {
    if (wide[i] || cells[i] == 0) continue;
    const CellRange& r = ranges[i];
    for (std::size_t row_i = r.r0; row_i <= r.r1; ++row_i) {
      for (std::size_t col_i = r.c0; col_i <= r.c1; ++col_i) ++offsets_[row_i * n_ + col_i + 1];
    }
  }
  for (std::size_t k = 1; k < offsets_.size(); ++k) offsets_[k] += offsets_[k - 1];
  entries_.resize(offsets_.back());
  // One write cursor per cell, starting at its offset; because candidates are visited in ascending
  // order, each cell's list ascends.
  std::vector<std::uint32_t> fill(offsets_.begin(), offsets_.end() - 1);
  for (std::size_t i = 0; i < t; ++i) {
    if (wide[i] || cells[i] == 0) continue;
    const CellRange& r = ranges[i];
    for (std::size_t row_i = r.r0; row_i <= r.r1; ++row_i) {
      for (std::size_t col_i = r.c0; col_i <= r.c1; ++col_i) {
        entries_[fill[row_i * n_ + col_i]++] = static_cast<std::uint32_t>(i);
      }
    }
  }
}

// floor((v − g) / c) clamped to [0, N − 1] as a double before it becomes an integer: a NaN or
// negative quotient is cell 0, a huge one the last cell.
std::size_t FloorHitIndex::column(double x) const {
  const double f = std::floor((x - gx_) / cx_);
  if (!(f >= 0)) return 0;
  const auto last = static_cast<double>(n_ - 1);
  return f > last ? n_ - 1 : static_cast<std::size_t>(f);
}

std::size_t FloorHitIndex::row(double y) const {
  const double f = std::floor((y - gy_) / cy_);
  if (!(f >= 0)) return 0;
  const auto last = static_cast<double>(n_ - 1);
  return f > last ? n_ - 1 : static_cast<std::size_t>(f);
}

bool FloorHitIndex::hits(double x, double y, double z) const {
  const auto nd = static_cast<double>(n_);
  // Points outside the grid's extent cannot hit; a point exactly on the far edge falls into the
  // last cell through clamping.
  if (x < gx_ || x > gx_ + nd * cx_ || y < gy_ || y > gy_ + nd * cy_) return false;
  const std::size_t col = column(x);
  const std::size_t rw = row(y);
  const std::size_t k = rw * n_ + col;
  std::uint32_t a = offsets_[k];
  const std::uint32_t b = offsets_[k + 1];
  if (wide_.empty()) {
    for (; a < b; ++a) {
      if (candidate_hit(candidates_[entries_[a]], x, y, z)) return true;
    }
    return false;
  }
  // Both streams ascend and share no candidate: merged, they are the full cell list.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::size_t w = 0;
  const auto covers = [&](const CellRange& r) {
    return r.c0 <= col && col <= r.c1 && r.r0 <= rw && rw <= r.r1;
  };
  for (;;) {
    while (w < wide_.size() && !covers(wide_ranges_[w])) ++w;
    const std::uint32_t narrow = a < b ? entries_[a] : kNone;
    const std::uint32_t aside = w < wide_.size() ? wide_[w] : kNone;
    if (narrow == kNone && aside == kNone) return false;
    std::uint32_t next;
    // The smaller index goes first, and kNone is above any real index, so candidates are tested in
    // ascending order, exactly as the full cell list would be.
    if (narrow < aside) {
      next = narrow;
      ++a;
    } else {
      next = aside;
      ++w;
    }
    if (candidate_hit(candidates_[next], x, y, z)) return true;
  }
}

// ---- the grid

Status<FieldError> stream_floor_sensor_grid(const SensorGridOptions& options,
                                            std::span<const FloorMesh> meshes,
                                            const PointSink& sink) {
  if (meshes.empty()) return Ok{};
  // Step 1: the top face of every mesh bounds the grid; the sensor height is the floor's top.
  std::vector<Pt2> bounding;
  double top = -kInf;
  for (const FloorMesh& m : meshes) {
    double zm = -kInf;
    for (const Point3& p : m.positions) zm = max_ignoring_nan(zm, p[2]);
    // Vertices within 0.01 of the mesh's highest z count as its top face: with a top of 3.0, z ≥
    // 2.99 qualifies.
    const double floor_z = zm + (-0.01);
    for (const Point3& p : m.positions) {
      if (p[2] >= floor_z) bounding.push_back({p[0], p[1]});
    }
    top = max_ignoring_nan(top, zm);
  }
  // Reached only when no mesh contributed a top-face vertex.
  if (bounding.empty()) return fail(request_error(interior_text(InteriorText::NoFloorVertices)));
  const double zs = top + options.analysis_height;
  Frame box;
  box.xmin = box.ymin = box.xmax = box.ymax = kNaN;
  for (const Pt2& p : bounding) {
    box.xmin = min_ignoring_nan(box.xmin, p[0]);
    box.ymin = min_ignoring_nan(box.ymin, p[1]);
    box.xmax = max_ignoring_nan(box.xmax, p[0]);
    box.ymax = max_ignoring_nan(box.ymax, p[1]);
  }

  // Step 2.
  const Frame f = choose_frame(bounding, box, options.use_obb, options.policy);
  // Frees the bounding points, which are no longer needed.
  bounding = {};

  // Step 3.
  const double s = options.grid_size;
  const double h = 0.5 * s;
  double nxf, nyf, x0 = 0, y0 = 0;
  if (f.rotated) {
    // Points start half a step in: with ea 10 and s 1, ceil(9.5) gives 10 points at u = 0.5 to
    // 9.5.
    nxf = cell_count((f.ea - h) / s);
    nyf = cell_count((f.eb - h) / s);
  } else {
    x0 = f.xmin + h;
    y0 = f.ymin + h;
    nxf = cell_count((f.xmax - x0) / s);
    nyf = cell_count((f.ymax - y0) / s);
  }
  const double limit = options.max_raw_points;
  // Checked as doubles, before any conversion, so an oversized count cannot overflow the integer
  // product.
  if (nxf > limit || nyf > limit || nxf * nyf > limit) {
    const double wide = f.rotated ? f.ea : f.xmax - f.xmin;
    const double deep = f.rotated ? f.eb : f.ymax - f.ymin;
    return fail(request_error(interior_text(InteriorText::TooFine, result::df_exponent_text(s),
                                            fixed3(wide), fixed3(deep),
                                            result::df_exponent_text(limit))));
  }
  const auto nx = static_cast<std::uint64_t>(nxf);
  const auto ny = static_cast<std::uint64_t>(nyf);
  // Raw point k sits at column k mod nx and row k / nx: with nx 10 and ny 4, point 13 is column 3,
  // row 1.
  const std::uint64_t raw = nx * ny;
  if (raw == 0) return Ok{};

  // Step 5: candidates in mesh and triangle order.
  std::vector<HitCandidate> candidates;
  bool any_triangle = false;
  for (const FloorMesh& m : meshes) {
    any_triangle = any_triangle || !m.triangles.empty();
    for (const Triangle& tri : m.triangles) {
      const Point3& a = m.positions[tri[0]];
      const Point3& b = m.positions[tri[1]];
      const Point3& c = m.positions[tri[2]];
      HitCandidate k{};
      k.ax = a[0];
      k.ay = a[1];
      k.az = a[2];
      k.bx = b[0];
      k.by = b[1];
      k.cx = c[0];
      k.cy = c[1];
      k.e1x = b[0] - a[0];
      k.e1y = b[1] - a[1];
      k.e1z = b[2] - a[2];
      k.e2x = c[0] - a[0];
      k.e2y = c[1] - a[1];
      k.e2z = c[2] - a[2];
      const double nx0 = k.e1y * k.e2z - k.e1z * k.e2y;
      const double ny0 = k.e1z * k.e2x - k.e1x * k.e2z;
      const double nz0 = k.e1x * k.e2y - k.e1y * k.e2x;
      // A degenerate triangle keeps a zero normal and is dropped by the nz test below.
      const double m2 = nz0 * nz0 + (nx0 * nx0 + ny0 * ny0);
      if (m2 > 0) {
        const double len = std::sqrt(m2);
        k.nx = nx0 / len;
        k.ny = ny0 / len;
        k.nz = nz0 / len;
      }
      // Nearly vertical triangles, and those with a NaN normal, can never be hit by the downward
      // ray.
      if (!(std::fabs(k.nz) > 1e-5)) continue;
      // The dot product of the normal with the ray direction (0, 0, −1), that is −nz.
      k.delta = (k.ny * 0.0 + k.nx * 0.0) - k.nz;
      k.d00 = k.e1z * k.e1z + (k.e1x * k.e1x + k.e1y * k.e1y);
      k.d01 = k.e1z * k.e2z + (k.e1y * k.e2y + k.e1x * k.e2x);
      k.d11 = k.e2z * k.e2z + (k.e2y * k.e2y + k.e2x * k.e2x);
      // The inverse of the Gram determinant used by the barycentric solve in candidate_hit.
      k.r = 1 / (k.d11 * k.d00 - k.d01 * k.d01);
      candidates.push_back(k);
    }
  }
  if (!any_triangle || candidates.empty()) return Ok{};

  // Step 7, then steps 4, 6 and 8 block by block.
  const FloorHitIndex index(std::move(candidates), options.index_entry_budget);
  const ExecutionPolicy policy =
      raw >= kParallelHitPoints ? options.policy : ExecutionPolicy::Sequential;
  const double c = std::cos(f.theta);
  const double sn = std::sin(f.theta);
  const double ox = f.ox, oy = f.oy;
  const bool rotated = f.rotated;
  // Each chunk writes its hits to its own 4096-slot region of the block, so tasks never share
  // slots.
  std::vector<Point3> block(static_cast<std::size_t>(std::min(raw, kBlockPoints)));
  std::vector<std::uint32_t> kept(static_cast<std::size_t>(kBlockPoints / kChunkPoints));
  for (std::uint64_t start = 0; start < raw; start += kBlockPoints) {
    const std::uint64_t end = std::min(raw, start + kBlockPoints);
    const std::size_t chunks = static_cast<std::size_t>((end - start + kChunkPoints - 1) / kChunkPoints);
    parallel_for(policy, chunks, [&](std::size_t chunk) {
      const std::uint64_t k0 = start + chunk * kChunkPoints;
      const std::uint64_t k1 = std::min(end, k0 + kChunkPoints);
      // The chunk's first raw index gives its starting row and column, so chunks run
      // independently.
      std::uint64_t j = k0 / nx;
      std::uint64_t i = k0 % nx;
      Point3* out = block.data() + chunk * kChunkPoints;
      std::uint32_t n = 0;
      for (std::uint64_t k = k0; k < k1; ++k) {
        const auto di = static_cast<double>(i);
        const auto dj = static_cast<double>(j);
        double x, y;
        if (rotated) {
          const double u = di * s + h;
          const double v = dj * s + h;
          x = ox + (u * c - v * sn);
          y = oy + (u * sn + v * c);
        } else {
          x = di * s + x0;
          y = dj * s + y0;
        }
        if (index.hits(x, y, zs)) out[n++] = {x, y, zs};
        if (++i == nx) {
          i = 0;
          ++j;
        }
      }
      kept[chunk] = n;
    });
    // Chunks are handed over in order, so the sink sees points in raw-grid order under any policy;
    // each span views `block`, which the next block overwrites.
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
      if (kept[chunk] != 0) sink({block.data() + chunk * kChunkPoints, kept[chunk]});
    }
  }
  return Ok{};
}

Result<std::vector<Point3>, FieldError> floor_sensor_grid(const SensorGridOptions& options,
                                                          std::span<const FloorMesh> meshes) {
  std::vector<Point3> points;
  Status<FieldError> status = stream_floor_sensor_grid(
      options, meshes, [&](std::span<const Point3> run) { points.insert(points.end(), run.begin(), run.end()); });
  if (!status) return fail(std::move(status).error());
  return points;
}

Result<FloorCount, FieldError> evaluate_floor(const SensorGridOptions& options,
                                              const std::optional<std::string>& building,
                                              const FloorEntry& floor) {
  if (const FieldError* error = std::get_if<FieldError>(&floor.geometry)) {
    // A refusal stored at selection time surfaces here, labelled with its floor.
    return fail(wrap_floor_error(floor, *error));
  }
  const auto& meshes = std::get<std::vector<FloorMesh>>(floor.geometry);
  FloorTally tally(options.hash_sensors);
  Status<FieldError> status = stream_floor_sensor_grid(
      options, meshes, [&](std::span<const Point3> run) { tally.add(run); });
  if (!status) return fail(wrap_floor_error(floor, std::move(status).error()));
  // The floor is keyed by its selector's text and keeps the selector's compact JSON beside the
  // tally.
  return make_floor_count(floor_key(floor.selector), json::compact_text(floor.value), building,
                          std::move(tally));
}

}  // namespace om::interior
