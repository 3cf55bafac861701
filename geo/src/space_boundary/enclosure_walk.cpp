/*
 * Builds a uniform grid over triangles and walks rays through it, to tell which directions leave
 * the grid unblocked. `enclosure_grid_init` takes the corners' bounding box and picks a cell size.
 * It counts the cells each triangle's box covers and files the triangles into per-cell lists
 * (`cell_start` offsets into `cell_triangles`), moving those past the listing threshold to `side`.
 * `walk_cells` clips a ray to the grid and steps cell by cell. `direction_open` tests the listed
 * triangles of each passed cell, then tests the side triangles against the recorded path.
 */
#include "space_boundary/enclosure_walk.h"

#include <algorithm>
#include <limits>

#include "space_boundary/listing_share.h"

namespace om::space_boundary {
namespace {

constexpr double kMinExtent = 1e-6;
constexpr double kMinCell = 0.25;
constexpr double kMaxCell = 4.0;
constexpr double kCellsPerDiagonal = 64.0;
constexpr double kCellGrowth = 1.5;

// floor(x) as a count: NaN and negative values give 0, values past u64 saturate.
std::uint64_t floor_count(double x) {
  const double f = std::floor(x);
  // `!(f >= 0.0)` is also true for NaN. 2^64 is the first double past the u64 range, so the cast
  // below stays in range.
  if (!(f >= 0.0)) return 0;
  if (f >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

using Box = std::array<std::uint64_t, 6>;  // lo x, y, z, hi x, y, z

Point3 corner(const Triangle9& t, int k) {
  const std::size_t at = 3 * static_cast<std::size_t>(k);
  return {t[at], t[at + 1], t[at + 2]};
}

// Calls f(cell index) for every cell of the box, x inner, then y, then z.
template <class F>
void for_each_cell(const EnclosureGrid& g, const Box& b, F&& f) {
  for (std::uint64_t z = b[2]; z <= b[5]; ++z) {
    for (std::uint64_t y = b[1]; y <= b[4]; ++y) {
      for (std::uint64_t x = b[0]; x <= b[3]; ++x) f(x + g.nx * (y + g.ny * z));
    }
  }
}

}  // namespace

EnclosureGrid enclosure_grid_init(std::span<const Triangle9> triangles, std::optional<std::uint64_t> listing_budget) {
  EnclosureGrid g;
  const std::size_t t = triangles.size();
  // With no triangles the default one-cell grid is returned with no listings, so no walk meets a
  // triangle.
  if (t == 0) return g;

  Point3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::infinity()};
  Point3 hi{-lo[0], -lo[1], -lo[2]};
  for (const Triangle9& tri : triangles) {
    for (int k = 0; k < 3; ++k) {
      const Point3 p = corner(tri, k);
      for (std::size_t a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    }
  }
  g.origin = lo;
  Point3 extent;
  // A flat axis is widened to 1e-6, so the diagonal and the cell counts stay positive.
  for (std::size_t a = 0; a < 3; ++a) extent[a] = std::max(hi[a] - lo[a], kMinExtent);
  const double diagonal = std::sqrt((extent[0] * extent[0] + extent[1] * extent[1]) + extent[2] * extent[2]);
  // The cell size is a 64th of the diagonal, clamped to [0.25, 4]. For example, extents 100, 100
  // and 10 give a diagonal of about 141.8 and a cell of about 2.215, so 46 by 46 by 5 cells.
  g.cell_size = std::min(kMaxCell, std::max(kMinCell, diagonal / kCellsPerDiagonal));
  std::array<std::uint64_t, 3> n{};
  // The cell grows by half until the saturating product is at most `kEnclosureMaxCells`. The final
  // counts stay in `n` for clamping the boxes below.
  for (;;) {
    for (std::size_t a = 0; a < 3; ++a) n[a] = saturating_add(floor_count(extent[a] / g.cell_size), 1);
    if (saturating_mul(saturating_mul(n[0], n[1]), n[2]) <= kEnclosureMaxCells) break;
    g.cell_size *= kCellGrowth;
  }
  g.nx = n[0];
  g.ny = n[1];
  g.nz = n[2];
  // Any two points of the box lie within `diagonal` of each other, so for a unit direction from
  // inside the box every crossing with a triangle lies within this length.
  g.max_length = diagonal + 1.0;

  std::vector<Box> boxes(t);
  std::vector<std::uint64_t> counts(t);
  // Each triangle's corner a and its edges b - a and c - a are stored once, in the form
  // `ray_crossing` takes.
  g.edges.resize(9 * t);
  for (std::size_t k = 0; k < t; ++k) {
    const Point3 a = corner(triangles[k], 0), b = corner(triangles[k], 1), c = corner(triangles[k], 2);
    const Point3 e1 = minus3(b, a), e2 = minus3(c, a);
    std::copy(a.begin(), a.end(), g.edges.begin() + static_cast<std::ptrdiff_t>(9 * k));
    std::copy(e1.begin(), e1.end(), g.edges.begin() + static_cast<std::ptrdiff_t>(9 * k + 3));
    std::copy(e2.begin(), e2.end(), g.edges.begin() + static_cast<std::ptrdiff_t>(9 * k + 6));
    Box& box = boxes[k];
    std::uint64_t count = 1;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const double low = std::min({a[axis], b[axis], c[axis]});
      const double high = std::max({a[axis], b[axis], c[axis]});
      // These are the cell indices of the triangle's low and high extremes on this axis. They are
      // clamped to the last cell so that rounding at the top face stays on the grid.
      box[axis] = std::min(floor_count((low - g.origin[axis]) / g.cell_size), n[axis] - 1);
      box[axis + 3] = std::min(floor_count((high - g.origin[axis]) / g.cell_size), n[axis] - 1);
      // A corner minimum above its maximum cannot happen; the guard keeps the box non-empty.
      if (box[axis + 3] < box[axis]) box[axis + 3] = box[axis];
      // The count saturates, so a huge box counts as the u64 maximum rather than wrapping.
      count = saturating_mul(count, box[axis + 3] - box[axis] + 1);
    }
    counts[k] = count;
  }

  // The default budget is 64 listings per triangle and never below 2^22. Triangles whose count
  // exceeds the returned threshold go to the side list, pushed in ascending index order.
  const std::uint64_t budget =
      listing_budget.value_or(std::max(saturating_mul(kEnclosureListingsPerTriangle, t), kEnclosureListingsFloor));
  const std::uint64_t threshold = listing_threshold(counts, budget);
  const std::uint64_t cells = g.cell_count();
  g.cell_start.assign(static_cast<std::size_t>(cells) + 1, 0);
  for (std::size_t k = 0; k < t; ++k) {
    if (counts[k] > threshold) {
      const Box& b = boxes[k];
      g.side.push_back({static_cast<std::uint32_t>(k), {b[0], b[1], b[2]}, {b[3], b[4], b[5]}});
      continue;
    }
    // The first pass counts listings per cell into cell_start[cell + 1]. The prefix sum below
    // turns these counts into start offsets.
    for_each_cell(g, boxes[k], [&](std::uint64_t cell) { ++g.cell_start[static_cast<std::size_t>(cell) + 1]; });
  }
  for (std::size_t c = 0; c < cells; ++c) g.cell_start[c + 1] += g.cell_start[c];
  g.cell_triangles.resize(static_cast<std::size_t>(g.cell_start.back()));
  // `next` is each cell's write position. Filling in ascending triangle order keeps every cell's
  // list ascending.
  std::vector<std::uint64_t> next(g.cell_start.begin(), g.cell_start.end() - 1);
  for (std::size_t k = 0; k < t; ++k) {
    if (counts[k] > threshold) continue;
    for_each_cell(g, boxes[k], [&](std::uint64_t cell) {
      g.cell_triangles[static_cast<std::size_t>(next[static_cast<std::size_t>(cell)]++)] =
          static_cast<std::uint32_t>(k);
    });
  }
  return g;
}

namespace {

bool blocks(const EnclosureGrid& g, std::uint32_t k, const Point3& o, const Point3& d) {
  const double* e = g.edges.data() + 9 * std::size_t{k};
  // A hit past `max_length` does not block.
  const auto hit = ray_crossing(o, d, {e[0], e[1], e[2]}, {e[3], e[4], e[5]}, {e[6], e[7], e[8]}, kWalkDetEpsilon);
  return hit && hit->t <= g.max_length;
}

using Cell = std::array<std::uint64_t, 3>;

// Walks the cells the direction passes from the origin, calling visit(cell, linear index) for
// each until it returns false (blocked: the walk answers false) or the walk leaves the box or
// passes tmax (open: true).
template <class Visit>
bool walk_cells(const EnclosureGrid& g, const Point3& o, const Point3& d, Visit&& visit) {
  const std::array<std::uint64_t, 3> n{g.nx, g.ny, g.nz};
  Point3 lo = g.origin, hi;
  for (std::size_t a = 0; a < 3; ++a) hi[a] = lo[a] + static_cast<double>(n[a]) * g.cell_size;
  // Slab clipping: tmin and tmax bound the stretch of the ray inside every slab, starting at the
  // origin and going no farther than max_length. A near-parallel axis is not clipped; instead, an
  // origin outside that slab is a miss. An empty stretch is also a miss, and a miss counts as
  // open.
  double tmin = 0.0, tmax = g.max_length;
  for (std::size_t a = 0; a < 3; ++a) {
    if (std::abs(d[a]) < kParallelAxis) {
      if (o[a] < lo[a] || o[a] > hi[a]) return true;
      continue;
    }
    const double t1 = (lo[a] - o[a]) / d[a];
    const double t2 = (hi[a] - o[a]) / d[a];
    tmin = std::max(tmin, std::min(t1, t2));
    tmax = std::min(tmax, std::max(t1, t2));
  }
  if (tmin > tmax) return true;

  std::array<std::int64_t, 3> cell{}, step{};
  Point3 next{}, delta{};
  for (std::size_t a = 0; a < 3; ++a) {
    // The entry cell is taken from the point at tmin, clamped into 0..n-1, so rounding at a face,
    // or a NaN, stays on the grid.
    const double f = std::floor(((o[a] + tmin * d[a]) - lo[a]) / g.cell_size);
    const double last = static_cast<double>(n[a] - 1);
    cell[a] = !(f >= 0.0) ? 0 : (f >= last ? static_cast<std::int64_t>(n[a] - 1) : static_cast<std::int64_t>(f));
    const double i = static_cast<double>(cell[a]);
    if (d[a] > 0.0) {
      step[a] = 1;
      // next is the t at which the ray reaches this axis's next face, and delta is the t one cell
      // takes. For example, cell size 2 and d = 0.5 give a delta of 4.
      next[a] = (((i + 1.0) * g.cell_size + lo[a]) - o[a]) / d[a];
      delta[a] = g.cell_size / std::abs(d[a]);
    } else if (d[a] < 0.0) {
      step[a] = -1;
      next[a] = ((i * g.cell_size + lo[a]) - o[a]) / d[a];
      delta[a] = g.cell_size / std::abs(d[a]);
    } else {
      step[a] = 0;
      next[a] = delta[a] = std::numeric_limits<double>::infinity();
    }
  }

  for (;;) {
    const Cell c{static_cast<std::uint64_t>(cell[0]), static_cast<std::uint64_t>(cell[1]),
                 static_cast<std::uint64_t>(cell[2])};
    if (!visit(c, static_cast<std::size_t>(c[0] + g.nx * (c[1] + g.ny * c[2])))) return false;
    // z only when it is strictly first; x wins ties with y.
    std::size_t axis;
    if (std::min(next[0], next[1]) > next[2]) axis = 2;
    else if (next[0] > next[1]) axis = 1;
    else axis = 0;
    // The walk ends open when the next face lies past the clipped stretch or the step leaves the
    // grid.
    if (next[axis] > tmax) return true;
    cell[axis] += step[axis];
    if (cell[axis] < 0 || cell[axis] > static_cast<std::int64_t>(n[axis] - 1)) return true;
    next[axis] += delta[axis];
  }
}

// `path` receives the cells passed when the side list needs them.
bool direction_open(const EnclosureGrid& g, const Point3& o, const Point3& d, std::vector<Cell>& path) {
  // Cells are recorded only when there are side triangles to check against them.
  const bool record = !g.side.empty();
  path.clear();
  const bool open = walk_cells(g, o, d, [&](const Cell& c, std::size_t k) {
    for (std::uint64_t at = g.cell_start[k]; at < g.cell_start[k + 1]; ++at) {
      if (blocks(g, g.cell_triangles[static_cast<std::size_t>(at)], o, d)) return false;
    }
    if (record) path.push_back(c);
    return true;
  });
  if (!open) return false;
  // The side triangles a full listing would have met in the cells passed.
  for (const EnclosureGrid::Wide& w : g.side) {
    // A side triangle blocks when it is crossed within max_length and its cell box shares a cell
    // with the path. That is exactly when a full listing would have tested it in a passed cell.
    if (!blocks(g, w.triangle, o, d)) continue;
    for (const Cell& c : path) {
      if (c[0] >= w.lo[0] && c[0] <= w.hi[0] && c[1] >= w.lo[1] && c[1] <= w.hi[1] && c[2] >= w.lo[2] &&
          c[2] <= w.hi[2]) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::uint64_t count_open_directions(const EnclosureGrid& grid, const Point3& origin,
                                    std::span<const Point3> directions, std::uint64_t limit) {
  std::uint64_t open = 0;
  std::vector<Cell> path;
  for (const Point3& d : directions) {
    // Counting stops once `limit` directions are open, so a limit of 0 gives 0. `path` is reused
    // across directions.
    if (open >= limit) break;
    if (direction_open(grid, origin, d, path)) ++open;
  }
  return open;
}

std::vector<std::array<std::uint64_t, 3>> enclosure_walk_cells(const EnclosureGrid& grid, const Point3& origin,
                                                               const Point3& direction) {
  std::vector<Cell> cells;
  // The visitor never blocks, so the walk lists every cell up to the far face or tmax.
  walk_cells(grid, origin, direction, [&](const Cell& c, std::size_t) {
    cells.push_back(c);
    return true;
  });
  return cells;
}

}  // namespace om::space_boundary
