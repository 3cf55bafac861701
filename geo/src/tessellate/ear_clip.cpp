#include "tessellate/ear_clip.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace om::tessellate {
namespace {

constexpr std::size_t kMaxVertices = std::size_t{1} << 29;
constexpr std::size_t kMaxHoles = std::size_t{1} << 28;

// Rings at least this long index their vertices on a z-order curve for the ear test.
constexpr std::size_t kZOrderThreshold = 80;

// From this many holes on, bridges are found through a grid over the ring as it grows.
constexpr std::size_t kGridBridgeHoles = 4;

struct Node {
  double x, y;
  std::uint32_t index;  // vertex index in the input
  std::int32_t prev, next;
  // Once the ring is indexed: its cell on the curve, and the other live nodes of that cell
  // (copies made at the same position).
  std::int32_t slot = -1, prev_m = -1, next_m = -1;
};

double cross(const Node& a, const Node& b, const Node& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool same_point(const Node& a, const Node& b) { return a.x == b.x && a.y == b.y; }

// Inclusive: a point on an edge blocks the ear.
bool in_triangle(const Node& a, const Node& b, const Node& c, double px, double py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x) >= 0 &&
         (c.x - b.x) * (py - b.y) - (c.y - b.y) * (px - b.x) >= 0 &&
         (a.x - c.x) * (py - c.y) - (a.y - c.y) * (px - c.x) >= 0;
}

int sign(double v) { return (v > 0) - (v < 0); }

bool on_segment(const Node& p, const Node& q, const Node& r) {
  return q.x <= std::max(p.x, r.x) && q.x >= std::min(p.x, r.x) && q.y <= std::max(p.y, r.y) &&
         q.y >= std::min(p.y, r.y);
}

bool segments_intersect(const Node& p1, const Node& q1, const Node& p2, const Node& q2) {
  const int o1 = sign(cross(p1, q1, p2));
  const int o2 = sign(cross(p1, q1, q2));
  const int o3 = sign(cross(p2, q2, p1));
  const int o4 = sign(cross(p2, q2, q1));
  if (o1 != o2 && o3 != o4) return true;
  if (o1 == 0 && on_segment(p1, p2, q1)) return true;
  if (o2 == 0 && on_segment(p1, q2, q1)) return true;
  if (o3 == 0 && on_segment(p2, p1, q2)) return true;
  if (o4 == 0 && on_segment(p2, q1, q2)) return true;
  return false;
}

class Triangulator {
 public:
  Triangulator(std::span<const double> xy, std::vector<std::uint32_t>& out) : xy_(xy), out_(out) {}

  // Appends ring [begin, end) as a cyclic list, counter-clockwise when `ccw`, else clockwise.
  // Returns a node of the ring, or -1 when it holds fewer than three distinct positions.
  std::int32_t add_ring(std::uint32_t begin, std::uint32_t end, bool ccw) {
    if (end - begin < 3) return -1;
    double area = 0;
    for (std::uint32_t i = begin, j = end - 1; i < end; j = i++) {
      area += (xy_[2 * j] - xy_[2 * i]) * (xy_[2 * i + 1] + xy_[2 * j + 1]);
    }
    // area > 0: the ring runs counter-clockwise (the sum above is twice the signed area).
    const bool forward = (area > 0) == ccw;
    std::int32_t first = -1, last = -1;
    for (std::uint32_t k = 0; k < end - begin; ++k) {
      const std::uint32_t i = forward ? begin + k : end - 1 - k;
      const auto id = static_cast<std::int32_t>(nodes_.size());
      nodes_.push_back({xy_[2 * i], xy_[2 * i + 1], i, last, -1});
      if (last >= 0) nodes_[static_cast<std::size_t>(last)].next = id;
      if (first < 0) first = id;
      last = id;
    }
    n(first).prev = last;
    n(last).next = first;
    // Drop a closing position equal to the first.
    if (same_point(n(last), n(first))) remove(last);
    return filter(first, -1);
  }

  void run(std::int32_t outer, const std::vector<std::int32_t>& holes) {
    if (outer < 0) return;
    if (!holes.empty()) outer = bridge_holes(outer, holes);
    if (outer < 0) return;
    std::size_t count = 0;
    for (std::int32_t p = outer;;) {
      ++count;
      p = n(p).next;
      if (p == outer) break;
    }
    if (count >= kZOrderThreshold) outer = index_curve(outer);
    clip(outer);
  }

 private:
  Node& n(std::int32_t i) { return nodes_[static_cast<std::size_t>(i)]; }

  void remove(std::int32_t i) {
    Node& p = n(i);
    n(p.prev).next = p.next;
    n(p.next).prev = p.prev;
    if (p.slot >= 0) leave_slot(i);
    if (grid_on_) {
      set_clean(i);
      label_[static_cast<std::size_t>(i)] = kUnlabelled;  // out of the ring
      mark_dirty(p.prev);
      mark_dirty(p.next);
      add_edge(p.prev);
    }
  }

  bool degenerate(std::int32_t i) {
    const Node& cur = n(i);
    return same_point(cur, n(cur.next)) || cross(n(cur.prev), cur, n(cur.next)) == 0;
  }

  // Removes coincident neighbours and collinear vertices between start and end (the whole ring
  // when end is -1). Returns a surviving node, or -1 when fewer than three remain.
  std::int32_t filter(std::int32_t start, std::int32_t end) {
    if (start < 0) return -1;
    return grid_on_ ? filter_dirty(start, end) : filter_walk(start, end);
  }

  std::int32_t filter_walk(std::int32_t start, std::int32_t end) {
    if (end < 0) end = start;
    std::int32_t p = start;
    bool again;
    do {
      again = false;
      const Node& cur = n(p);
      if (cur.next == cur.prev) return -1;  // under 3 nodes
      if (same_point(cur, n(cur.next)) || cross(n(cur.prev), cur, n(cur.next)) == 0) {
        const std::int32_t prev = cur.prev;
        remove(p);
        p = end = prev;
        if (p == n(p).next) return -1;
        again = true;
      } else {
        p = cur.next;
      }
    } while (again || p != end);
    return end;
  }

  // A copy joins its original's slot (same position, same key).
  void join_slot(std::int32_t original, std::int32_t copy) {
    Node& o = n(original);
    Node& c = n(copy);
    c.slot = o.slot;
    c.prev_m = original;
    c.next_m = o.next_m;
    if (o.next_m >= 0) n(o.next_m).prev_m = copy;
    o.next_m = copy;
  }

  void leave_slot(std::int32_t i) {
    Node& p = n(i);
    const auto slot = static_cast<std::size_t>(p.slot);
    if (p.prev_m >= 0) {
      n(p.prev_m).next_m = p.next_m;
    } else {
      slot_head_[slot] = p.next_m;
    }
    if (p.next_m >= 0) n(p.next_m).prev_m = p.prev_m;
    p.slot = p.prev_m = p.next_m = -1;
    if (slot_head_[slot] < 0 && ++empty_slots_ > 64 + live_z_.size() / 2) drop_empty_slots();
  }

  void drop_empty_slots() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < live_z_.size(); ++i) {
      if (slot_head_[static_cast<std::size_t>(live_[i].slot)] < 0) continue;
      live_z_[kept] = live_z_[i];
      live_[kept++] = live_[i];
    }
    live_z_.resize(kept);
    live_.resize(kept);
    empty_slots_ = 0;
  }

  // Connects a (outer) and b (hole) by two coincident bridge edges; returns the copy of b.
  std::int32_t split(std::int32_t a, std::int32_t b) {
    const auto a2 = static_cast<std::int32_t>(nodes_.size());
    nodes_.push_back({n(a).x, n(a).y, n(a).index, -1, -1});
    const auto b2 = static_cast<std::int32_t>(nodes_.size());
    nodes_.push_back({n(b).x, n(b).y, n(b).index, -1, -1});
    const std::int32_t an = n(a).next, bp = n(b).prev;
    n(a).next = b;
    n(b).prev = a;
    n(a2).next = an;
    n(an).prev = a2;
    n(b2).next = a2;
    n(a2).prev = b2;
    n(bp).next = b2;
    n(b2).prev = bp;
    if (indexed_) {
      join_slot(a, a2);
      join_slot(b, b2);
    }
    return b2;
  }

  std::int32_t bridge_holes(std::int32_t outer, const std::vector<std::int32_t>& holes) {
    // Each hole through its rightmost vertex, rightmost holes first, so a bridge never has to
    // cross a hole that is not merged yet.
    std::vector<std::int32_t> rightmost;
    for (std::int32_t h : holes) {
      if (h < 0) continue;
      std::int32_t best = h;
      for (std::int32_t p = n(h).next; p != h; p = n(p).next) {
        if (n(p).x > n(best).x || (n(p).x == n(best).x && n(p).y < n(best).y)) best = p;
      }
      rightmost.push_back(best);
    }
    std::stable_sort(rightmost.begin(), rightmost.end(), [this](std::int32_t a, std::int32_t b) {
      return n(a).x > n(b).x || (n(a).x == n(b).x && n(a).y < n(b).y);
    });
    if (rightmost.size() >= kGridBridgeHoles) start_grid(outer, rightmost);
    for (std::int32_t m : rightmost) {
      const std::int32_t p = grid_on_ ? find_bridge_in_grid(m, outer) : find_bridge(m, outer);
      if (p < 0) continue;  // nothing visible: the hole stays out of the triangulation
      const std::int32_t b2 = split(p, m);
      if (grid_on_) admit(p, b2);
      filter(b2, n(b2).next);
      outer = grid_on_ && !alive(p) ? filter_from_removed(p, n(p).next) : filter(p, n(p).next);
      if (outer < 0) break;
    }
    stop_grid();
    return outer;
  }

  // The outer vertex that the hole vertex m sees first along the ray towards +x, refined to the
  // reflex vertex of smallest angle inside the triangle (m, hit, candidate).
  std::int32_t find_bridge(std::int32_t m, std::int32_t outer) {
    const double mx = n(m).x, my = n(m).y;
    double best_x = std::numeric_limits<double>::infinity();
    std::int32_t candidate = -1;
    std::int32_t p = outer;
    do {
      const Node& a = n(p);
      const Node& b = n(a.next);
      // Edges that pass the ray from below to above (interior on their left).
      if (a.y <= my && my <= b.y && a.y != b.y) {
        const double x = a.x + (my - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x >= mx && x < best_x) {
          best_x = x;
          candidate = a.x > b.x ? p : a.next;
          if (x == mx) return candidate;  // the hole touches the outline here
        }
      }
      p = a.next;
    } while (p != outer);
    if (candidate < 0) return -1;
    const Node& c = n(candidate);
    if (best_x == c.x && my == c.y) return candidate;

    // Reflex vertices inside the triangle (m, hit, c) would block the bridge: take the one with
    // the smallest angle to the ray, the nearest on ties.
    const Node hit{best_x, my, 0, -1, -1};
    const Node& mm = n(m);
    std::int32_t best = candidate;
    double best_tan = std::numeric_limits<double>::infinity();
    p = candidate;
    const double min_x = mx, max_x = c.x;
    const double min_y = std::min(my, c.y), max_y = std::max(my, c.y);
    do {
      const Node& q = n(p);
      if (q.x >= min_x && q.x <= max_x && q.y >= min_y && q.y <= max_y &&
          !(q.x == mx && q.y == my) && p != candidate) {
        // Either winding of the triangle: the candidate may lie above or below the ray.
        const bool inside = in_triangle(mm, hit, c, q.x, q.y) || in_triangle(mm, c, hit, q.x, q.y);
        if (inside && cross(n(q.prev), q, n(q.next)) <= 0) {
          const double t = std::fabs(my - q.y) / (q.x - mx);
          if ((t < best_tan || (t == best_tan && q.x > n(best).x)) && locally_inside(p, m)) {
            best = p;
            best_tan = t;
          }
        }
      }
      p = q.next;
    } while (p != candidate);
    return best;
  }

  // ---- Bridges through a grid over the ring as it grows ----
  //
  // The grid answers the two questions of find_bridge over the cells they can concern instead
  // of over the whole ring, and must give the very same answers:
  // - the ray: every edge that runs upwards is listed in each cell that its crossing with a
  //   horizontal line of that cell's row can fall in (the computed crossing, widened by a bound
  //   on its rounding), so the cells from the hole vertex rightwards up to the first crossing
  //   found hold every edge that could be crossed first;
  // - the refinement: every vertex is listed in its cell, and the scan's box is a range of cells.
  // Ties that the scans settle by ring order (the first edge met from `outer`, the first vertex
  // met from the candidate) are settled by labels that number the ring in order
  // (order-maintenance: a crowded range of labels is spread out again).
  // Links are not taken out of the cells when the ring changes: a listed edge or vertex counts
  // only while the ring still has it, and stale entries are dropped when met.
  // The partial filters that follow each bridge walk on around the whole ring once they remove a
  // vertex; the grid keeps a set of the vertices that could be degenerate (new, or a neighbour
  // changed) so such a walk visits only those, in ring order, and stops where the walk would.

  struct CellEdge {
    std::int32_t from, to, next;
  };
  struct CellPoint {
    std::int32_t node, next;
  };

  static constexpr std::uint64_t kLabelEnd = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kUnlabelled = ~std::uint64_t{0};

  // In the ring: labelled (labels go when a vertex is removed, see remove()).
  bool alive(std::int32_t i) const { return label_[static_cast<std::size_t>(i)] != kUnlabelled; }

  // The second filter after a bridge, when the first one removed p: the walk then starts on
  // stale links (p's, and those of vertices removed before it) and writes through them. The
  // plain walk runs, its writes checked, until it stands on a vertex of the ring with every
  // link of the ring as it was (usually at once: it removes p again between two neighbours that
  // are still adjacent); the grid's walk goes on from there. When the ring did change, the grid
  // takes it again as it then stands.
  std::int32_t filter_from_removed(std::int32_t start, std::int32_t end) {
    struct Write {
      std::int32_t* link;
      std::int32_t before;
    };
    std::vector<Write> writes;
    bool removed_from_ring = false;
    // The ring's links as they were before their first write.
    auto write = [&](std::int32_t& link, std::int32_t value, std::int32_t owner) {
      if (alive(owner) && std::none_of(writes.begin(), writes.end(),
                                       [&](const Write& w) { return w.link == &link; })) {
        writes.push_back({&link, link});
      }
      link = value;
    };
    auto ring_as_it_was = [&] {
      if (removed_from_ring) return false;
      for (const Write& w : writes) {
        if (*w.link != w.before) return false;
      }
      return true;
    };
    grid_on_ = false;  // the hooks of remove() stay quiet: the writes are checked here
    std::int32_t p = start, result = -1;
    for (bool again = true; again || p != end;) {
      again = false;
      if (alive(p) && alive(end) && ring_as_it_was()) {
        grid_on_ = true;
        return filter_dirty(p, end);
      }
      const Node& cur = n(p);
      if (cur.next == cur.prev) break;  // under 3 nodes
      if (degenerate(p)) {
        const std::int32_t prev = cur.prev, next = cur.next;
        if (alive(p)) removed_from_ring = true;
        write(n(prev).next, next, prev);  // what remove() does while bridging
        write(n(next).prev, prev, next);
        p = end = prev;
        if (p == n(p).next) break;
        again = true;
      } else {
        p = cur.next;
      }
      if (!again && p == end) result = end;
    }
    grid_on_ = true;
    if (!ring_as_it_was() && result >= 0) reload_grid(result);
    return result;
  }

  std::int32_t cell_col(double x) const {
    if (!(cell_x_ > 0)) return 0;
    const double v = (x - grid_x0_) * cell_x_;
    if (!(v >= 0)) return 0;
    if (v >= static_cast<double>(cols_ - 1)) return cols_ - 1;
    return static_cast<std::int32_t>(v);
  }

  std::int32_t cell_row(double y) const {
    if (!(cell_y_ > 0)) return 0;
    const double v = (y - grid_y0_) * cell_y_;
    if (!(v >= 0)) return 0;
    if (v >= static_cast<double>(rows_ - 1)) return rows_ - 1;
    return static_cast<std::int32_t>(v);
  }

  std::size_t cell(std::int32_t row, std::int32_t col) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) +
           static_cast<std::size_t>(col);
  }

  static double crossing_x(const Node& a, const Node& b, double y) {
    return a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
  }

  void add_point(std::int32_t i) {
    const std::size_t c = cell(cell_row(n(i).y), cell_col(n(i).x));
    cell_points_.push_back({i, point_head_[c]});
    point_head_[c] = static_cast<std::int32_t>(cell_points_.size() - 1);
  }

  // Lists the edge leaving i, if it runs upwards (no other edge can meet the ray).
  void add_edge(std::int32_t i) {
    if (!grid_on_) return;
    const Node& a = n(i);
    const Node& b = n(a.next);
    if (!(a.y < b.y)) return;
    const std::int32_t r0 = cell_row(a.y), r1 = cell_row(b.y);
    for (std::int32_t r = r0; r <= r1; ++r) {
      // The band of heights that cell_row maps to r, widened past its rounding.
      double lo = a.y, hi = b.y;
      if (r > r0) lo = std::max(a.y, grid_y0_ + r / cell_y_ - slack_);
      if (r < r1) hi = std::min(b.y, grid_y0_ + (r + 1) / cell_y_ + slack_);
      const double x1 = crossing_x(a, b, lo), x2 = crossing_x(a, b, hi);
      const std::int32_t c0 = cell_col(std::min(x1, x2) - slack_);
      const std::int32_t c1 = cell_col(std::max(x1, x2) + slack_);
      for (std::int32_t c = c0; c <= c1; ++c) {
        const std::size_t k = cell(r, c);
        cell_edges_.push_back({i, a.next, edge_head_[k]});
        edge_head_[k] = static_cast<std::int32_t>(cell_edges_.size() - 1);
      }
    }
    // Edges that cross many cells (long, steep) could make the lists grow beyond any bound
    // worth keeping: the plain scans take over.
    if (cell_edges_.size() > edge_budget_) stop_grid();
  }

  void start_grid(std::int32_t outer, const std::vector<std::int32_t>& holes) {
    double min_x = n(outer).x, max_x = min_x, min_y = n(outer).y, max_y = min_y;
    std::size_t count = 0;
    auto extend = [&](std::int32_t start) {
      std::int32_t p = start;
      do {
        min_x = std::min(min_x, n(p).x);
        max_x = std::max(max_x, n(p).x);
        min_y = std::min(min_y, n(p).y);
        max_y = std::max(max_y, n(p).y);
        ++count;
        p = n(p).next;
      } while (p != start);
    };
    extend(outer);
    for (std::int32_t h : holes) extend(h);
    count += 2 * holes.size();  // the copies each bridge makes

    // About two vertices a cell, cells about square.
    const double cells = std::max(1.0, std::floor(static_cast<double>(count) / 2));
    const double w = max_x - min_x, h = max_y - min_y;
    double cols = 1, rows = 1;
    if (w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h)) {
      cols = std::clamp(std::round(std::sqrt(cells * w / h)), 1.0, cells);
      rows = std::clamp(std::floor(cells / cols), 1.0, cells);
    } else if (w > 0 && std::isfinite(w)) {
      cols = cells;
    } else if (h > 0 && std::isfinite(h)) {
      rows = cells;
    }
    cols_ = static_cast<std::int32_t>(cols);
    rows_ = static_cast<std::int32_t>(rows);
    grid_x0_ = min_x;
    grid_y0_ = min_y;
    cell_x_ = cols_ > 1 ? cols / w : 0.0;
    cell_y_ = rows_ > 1 ? rows / h : 0.0;
    // A bound far above the rounding of crossing_x and of the band limits (a few units in the
    // last place of the largest coordinate), and above the absolute error near zero.
    const double largest = std::max({std::fabs(min_x), std::fabs(max_x), std::fabs(min_y),
                                     std::fabs(max_y)});
    slack_ = std::ldexp(largest, -36) + 1e-300;
    edge_head_.assign(cell(rows_ - 1, cols_ - 1) + 1, -1);
    point_head_.assign(edge_head_.size(), -1);
    edge_budget_ = 16 * count + 4096;
    grid_on_ = true;

    load_ring(outer);
  }

  // Labels the ring in order from `outer` and lists its vertices and edges; every vertex found
  // degenerate is listed as dirty.
  void load_ring(std::int32_t outer) {
    label_.assign(nodes_.size(), kUnlabelled);
    is_dirty_.assign(nodes_.size(), 0);
    dirty_.clear();
    std::vector<std::int32_t> ring;
    std::int32_t p = outer;
    do {
      ring.push_back(p);
      p = n(p).next;
    } while (p != outer);
    const std::uint64_t step = kLabelEnd / (ring.size() + 1);
    for (std::size_t k = 0; k < ring.size() && grid_on_; ++k) {
      label_[static_cast<std::size_t>(ring[k])] = step * (k + 1);
      add_point(ring[k]);
      add_edge(ring[k]);
    }
    for (std::size_t k = 0; k < ring.size() && grid_on_; ++k) mark_dirty(ring[k]);
  }

  // After a plain walk: the grid again, from the ring as it now stands, if its links agree both
  // ways all round (else the plain scans go on).
  void reload_grid(std::int32_t outer) {
    std::size_t count = 0;
    std::int32_t p = outer;
    do {
      if (n(n(p).next).prev != p || ++count > nodes_.size()) {
        stop_grid();
        return;
      }
      p = n(p).next;
    } while (p != outer);
    std::fill(edge_head_.begin(), edge_head_.end(), -1);
    std::fill(point_head_.begin(), point_head_.end(), -1);
    cell_edges_.clear();
    cell_points_.clear();
    grid_on_ = true;
    load_ring(outer);
  }

  void stop_grid() {
    grid_on_ = false;
    std::vector<std::int32_t>().swap(edge_head_);
    std::vector<std::int32_t>().swap(point_head_);
    std::vector<CellEdge>().swap(cell_edges_);
    std::vector<CellPoint>().swap(cell_points_);
    std::vector<std::uint64_t>().swap(label_);
    std::vector<char>().swap(is_dirty_);
    dirty_.clear();
  }

  // Takes the hole just bridged after p into the grid: the hole's vertices, the two copies.
  void admit(std::int32_t p, std::int32_t b2) {
    label_.resize(nodes_.size(), kUnlabelled);
    is_dirty_.resize(nodes_.size(), 0);
    const std::int32_t a2 = n(b2).next;
    std::size_t k = 0;
    for (std::int32_t q = n(p).next;; q = n(q).next) {
      ++k;
      if (q == a2) break;
    }
    label_after(p, k);
    add_edge(p);
    for (std::int32_t q = n(p).next;; q = n(q).next) {
      if (!grid_on_) return;
      add_point(q);
      add_edge(q);
      if (q == a2) break;
    }
    // Changed neighbourhoods: p, the hole vertex, the copies, their outer neighbours.
    if (!grid_on_) return;
    for (std::int32_t q : {p, n(p).next, n(b2).prev, b2, a2, n(a2).next}) mark_dirty(q);
  }

  // Labels the k unlabelled nodes that follow `after`, between its label and the next one.
  void label_after(std::int32_t after, std::size_t k) {
    const std::int32_t first = n(after).next;
    std::int32_t succ = first;
    for (std::size_t j = 0; j < k; ++j) succ = n(succ).next;
    const std::uint64_t lo = label_[static_cast<std::size_t>(after)];
    const std::uint64_t succ_label = label_[static_cast<std::size_t>(succ)];
    const std::uint64_t hi = succ_label > lo ? succ_label : kLabelEnd;
    if (hi - lo > k) {
      const std::uint64_t step = (hi - lo) / (k + 1);
      std::int32_t q = first;
      for (std::size_t j = 0; j < k; ++j, q = n(q).next) relabel(q, lo + step * (j + 1));
      return;
    }
    // No room: grow an aligned range of labels around `after` until it is sparse enough, then
    // spread its nodes evenly over it (amortised logarithmic, as in list labelling).
    std::int32_t left = after, right = -1;
    std::size_t count = k + 1;
    for (int bits = 1; bits <= 63; ++bits) {
      const std::uint64_t size = std::uint64_t{1} << bits;
      const std::uint64_t base = lo & ~(size - 1);
      const std::uint64_t end = base + size;
      for (;;) {
        const std::int32_t q = n(left).prev;
        const std::uint64_t l = label_[static_cast<std::size_t>(q)];
        if (l >= label_[static_cast<std::size_t>(left)] || l < base) break;
        left = q;
        ++count;
      }
      if (right < 0 && succ_label > lo && succ_label < end) {
        right = succ;
        ++count;
      }
      if (right >= 0) {
        for (;;) {
          const std::int32_t q = n(right).next;
          const std::uint64_t l = label_[static_cast<std::size_t>(q)];
          if (l <= label_[static_cast<std::size_t>(right)] || l >= end) break;
          right = q;
          ++count;
        }
      }
      // Sparse enough: at most size / 1.4^bits nodes (all of them fit when bits is 63).
      if (static_cast<double>(count) <= std::ldexp(1.0, bits) / std::pow(1.4, bits)) {
        const std::uint64_t step = size / count;
        const std::int32_t last = right >= 0 ? right : n(succ).prev;
        std::uint64_t label = base;
        for (std::int32_t q = left;; q = n(q).next) {
          relabel(q, label);
          label += step;
          if (q == last) break;
        }
        return;
      }
    }
  }

  void relabel(std::int32_t i, std::uint64_t label) {
    const auto u = static_cast<std::size_t>(i);
    if (is_dirty_[u]) {
      dirty_.erase({label_[u], i});
      dirty_.insert({label, i});
    }
    label_[u] = label;
  }

  // Dirty: could be degenerate. Checked at once, so that only degenerate vertices stay listed.
  void mark_dirty(std::int32_t i) {
    const auto u = static_cast<std::size_t>(i);
    if (!degenerate(i)) {
      set_clean(i);
    } else if (!is_dirty_[u]) {
      is_dirty_[u] = 1;
      dirty_.insert({label_[u], i});
    }
  }

  void set_clean(std::int32_t i) {
    const auto u = static_cast<std::size_t>(i);
    if (is_dirty_[u]) {
      is_dirty_[u] = 0;
      dirty_.erase({label_[u], i});
    }
  }

  // filter() while the grid is on: the same walk, stepping from one listed vertex to the next
  // in ring order (every other vertex would pass unchanged).
  std::int32_t filter_dirty(std::int32_t start, std::int32_t end) {
    if (end < 0) end = start;
    std::int32_t p = start;
    for (;;) {
      const Node& cur = n(p);
      if (cur.next == cur.prev) return -1;  // under 3 nodes
      if (degenerate(p)) {
        const std::int32_t prev = cur.prev;
        remove(p);
        p = end = prev;
        if (p == n(p).next) return -1;
        // The grid may have given up on this removal: the plain walk goes on from here.
        if (!grid_on_) return filter_walk(p, -1);
        continue;
      }
      set_clean(p);
      // The next listed vertex after p; the walk ends on reaching `end` (once round the ring
      // when p is `end`).
      const std::uint64_t at = label_[static_cast<std::size_t>(p)];
      if (dirty_.empty()) return end;
      auto it = dirty_.upper_bound({at, std::numeric_limits<std::int32_t>::max()});
      if (it == dirty_.end()) it = dirty_.begin();
      const std::uint64_t next_at = it->first - at;
      const std::uint64_t end_at =
          end == p ? ~std::uint64_t{0} : label_[static_cast<std::size_t>(end)] - at;
      if (next_at == 0 || end_at <= next_at) return end;
      p = it->second;
    }
  }

  // find_bridge through the grid: the same answer.
  std::int32_t find_bridge_in_grid(std::int32_t m, std::int32_t outer) {
    const double mx = n(m).x, my = n(m).y;
    const std::uint64_t from = label_[static_cast<std::size_t>(outer)];
    double best_x = std::numeric_limits<double>::infinity();
    std::int32_t edge = -1;
    std::uint64_t edge_key = 0;
    const std::int32_t row = cell_row(my);
    for (std::int32_t col = cell_col(mx); col < cols_; ++col) {
      const std::size_t k = cell(row, col);
      std::int32_t* link = &edge_head_[k];
      while (*link >= 0) {
        const CellEdge e = cell_edges_[static_cast<std::size_t>(*link)];
        if (n(e.from).next != e.to || !alive(e.from)) {
          *link = e.next;  // stale
          continue;
        }
        link = &cell_edges_[static_cast<std::size_t>(*link)].next;
        const Node& a = n(e.from);
        const Node& b = n(e.to);
        if (a.y <= my && my <= b.y && a.y != b.y) {
          const double x = crossing_x(a, b, my);
          const std::uint64_t key = label_[static_cast<std::size_t>(e.from)] - from;
          if (x >= mx && (x < best_x || (x == best_x && key < edge_key))) {
            best_x = x;
            edge = e.from;
            edge_key = key;
          }
        }
      }
      if (edge >= 0 && cell_col(best_x) <= col) break;
    }
    if (edge < 0) return -1;
    const std::int32_t candidate = n(edge).x > n(n(edge).next).x ? edge : n(edge).next;
    if (best_x == mx) return candidate;  // the hole touches the outline here
    const Node& c = n(candidate);
    if (best_x == c.x && my == c.y) return candidate;

    const Node hit{best_x, my, 0, -1, -1};
    const Node& mm = n(m);
    const std::uint64_t at = label_[static_cast<std::size_t>(candidate)];
    std::int32_t best = candidate;
    double best_tan = std::numeric_limits<double>::infinity();
    std::uint64_t best_key = 0;
    const double min_x = mx, max_x = c.x;
    const double min_y = std::min(my, c.y), max_y = std::max(my, c.y);
    const std::int32_t c0 = cell_col(min_x), c1 = cell_col(max_x);
    for (std::int32_t r = cell_row(min_y), r1 = cell_row(max_y); r <= r1; ++r) {
      for (std::int32_t col = c0; col <= c1; ++col) {
        std::int32_t* link = &point_head_[cell(r, col)];
        while (*link >= 0) {
          const CellPoint e = cell_points_[static_cast<std::size_t>(*link)];
          if (!alive(e.node)) {
            *link = e.next;
            continue;
          }
          link = &cell_points_[static_cast<std::size_t>(*link)].next;
          const std::int32_t p = e.node;
          const Node& q = n(p);
          if (q.x >= min_x && q.x <= max_x && q.y >= min_y && q.y <= max_y &&
              !(q.x == mx && q.y == my) && p != candidate) {
            const bool inside =
                in_triangle(mm, hit, c, q.x, q.y) || in_triangle(mm, c, hit, q.x, q.y);
            if (inside && cross(n(q.prev), q, n(q.next)) <= 0) {
              const double t = std::fabs(my - q.y) / (q.x - mx);
              const std::uint64_t key = label_[static_cast<std::size_t>(p)] - at;
              // The scan keeps the first of equals in ring order from the candidate.
              const bool better =
                  t < best_tan ||
                  (t == best_tan && (q.x > n(best).x || (q.x == n(best).x && key < best_key)));
              if (better && locally_inside(p, m)) {
                best = p;
                best_tan = t;
                best_key = key;
              }
            }
          }
        }
      }
    }
    return best;
  }

  // Whether the diagonal a→b leaves a into the polygon's interior.
  bool locally_inside(std::int32_t ai, std::int32_t bi) {
    const Node& a = n(ai);
    const Node& b = n(bi);
    const Node& prev = n(a.prev);
    const Node& next = n(a.next);
    if (cross(prev, a, next) >= 0) {  // convex corner
      return cross(a, next, b) >= 0 && cross(a, b, prev) >= 0;
    }
    return cross(a, b, next) < 0 || cross(a, prev, b) < 0;  // reflex: outside the notch
  }

  // Keys the ring's nodes on a z-order curve (15 bits a coordinate over the ring's box) and
  // lists their positions in key order, for the ear test's box queries. The nodes are then
  // renumbered in ring order so that the walks around the ring read memory in sequence; no rule
  // looks at node numbers, only at links. Returns the new number of `start`.
  std::int32_t index_curve(std::int32_t start) {
    double min_x = n(start).x, max_x = min_x, min_y = n(start).y, max_y = min_y;
    std::vector<std::int32_t> order;
    std::int32_t p = start;
    do {
      min_x = std::min(min_x, n(p).x);
      max_x = std::max(max_x, n(p).x);
      min_y = std::min(min_y, n(p).y);
      max_y = std::max(max_y, n(p).y);
      order.push_back(p);
      p = n(p).next;
    } while (p != start);
    min_x_ = min_x;
    min_y_ = min_y;
    const double extent = std::max(max_x - min_x, max_y - min_y);
    inv_size_ = extent > 0 ? 32767.0 / extent : 0.0;

    // Old number -> new: the ring in order from `start`, every other node (unlinked ones, holes
    // that found no bridge) after it.
    std::vector<std::int32_t> renumber(nodes_.size(), -1);
    std::int32_t next_id = 0;
    for (std::int32_t i : order) renumber[static_cast<std::size_t>(i)] = next_id++;
    std::vector<std::int32_t> old_of(order);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (renumber[i] < 0) {
        renumber[i] = next_id++;
        old_of.push_back(static_cast<std::int32_t>(i));
      }
    }
    std::vector<Node> moved(nodes_.size());
    for (std::size_t i = 0; i < moved.size(); ++i) {
      Node m = nodes_[static_cast<std::size_t>(old_of[i])];
      m.prev = renumber[static_cast<std::size_t>(m.prev)];
      m.next = renumber[static_cast<std::size_t>(m.next)];
      moved[i] = m;
    }
    nodes_.swap(moved);

    // One slot a ring node, in key order.
    const std::size_t count = order.size();
    std::vector<std::pair<std::uint32_t, std::int32_t>> keyed(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Node& m = nodes_[i];
      keyed[i] = {z_key(m.x, m.y), static_cast<std::int32_t>(i)};
    }
    std::sort(keyed.begin(), keyed.end());
    live_z_.resize(count);
    live_.resize(count);
    slot_head_.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      const std::int32_t id = keyed[k].second;
      Node& m = n(id);
      m.slot = static_cast<std::int32_t>(k);
      live_z_[k] = keyed[k].first;
      live_[k] = {m.x, m.y, static_cast<std::int32_t>(k)};
      slot_head_[k] = id;
    }
    empty_slots_ = 0;
    indexed_ = true;
    return renumber[static_cast<std::size_t>(start)];
  }

  std::uint32_t z_key(double x, double y) const {
    auto spread = [](double v) {
      v = std::clamp(v, 0.0, 32767.0);
      std::uint32_t b = static_cast<std::uint32_t>(v);
      b = (b | (b << 8)) & 0x00FF00FFu;
      b = (b | (b << 4)) & 0x0F0F0F0Fu;
      b = (b | (b << 2)) & 0x33333333u;
      b = (b | (b << 1)) & 0x55555555u;
      return b;
    };
    return spread((x - min_x_) * inv_size_) | (spread((y - min_y_) * inv_size_) << 1);
  }

  bool blocks(const Node& a, const Node& b, const Node& c, std::int32_t pi) {
    const Node& p = n(pi);
    if (same_point(p, a) || same_point(p, b) || same_point(p, c)) return false;
    return in_triangle(a, b, c, p.x, p.y) && cross(n(p.prev), p, n(p.next)) <= 0;
  }

  bool is_ear(std::int32_t ei) {
    const Node& b = n(ei);
    const Node& a = n(b.prev);
    const Node& c = n(b.next);
    if (cross(a, b, c) <= 0) return false;
    if (!indexed_) {
      for (std::int32_t p = c.next; p != b.prev; p = n(p).next) {
        if (blocks(a, b, c, p)) return false;
      }
      return true;
    }
    const double lo_x = std::min({a.x, b.x, c.x}), lo_y = std::min({a.y, b.y, c.y});
    const double hi_x = std::max({a.x, b.x, c.x}), hi_y = std::max({a.y, b.y, c.y});
    const std::uint32_t min_z = z_key(lo_x, lo_y), max_z = z_key(hi_x, hi_y);
    // Every live node in the box, by its slot. Keys outside the box's cells are skipped to the
    // next key inside them (the box itself is exact: it is tested before the triangle). The
    // walk starts at the key of the triangle's centroid, where a blocking vertex is likeliest.
    constexpr std::uint32_t kEven = 0x55555555u, kOdd = 0xAAAAAAAAu, kKeys = (1u << 30) - 1;
    const std::uint32_t lo_ex = min_z & kEven, hi_ex = max_z & kEven;
    const std::uint32_t lo_ey = min_z & kOdd, hi_ey = max_z & kOdd;
    auto in_cells = [&](std::uint32_t z) {
      const std::uint32_t ex = z & kEven, ey = z & kOdd;
      return ex >= lo_ex && ex <= hi_ex && ey >= lo_ey && ey <= hi_ey;
    };
    auto blocked = [&](const LiveSlot& s) {
      if (s.x < lo_x || s.x > hi_x || s.y < lo_y || s.y > hi_y) return false;
      if ((s.x == a.x && s.y == a.y) || (s.x == b.x && s.y == b.y) ||
          (s.x == c.x && s.y == c.y) || !in_triangle(a, b, c, s.x, s.y)) {
        return false;
      }
      for (std::int32_t p = slot_head_[static_cast<std::size_t>(s.slot)]; p >= 0;
           p = n(p).next_m) {
        if (p != b.prev && p != b.next && cross(n(n(p).prev), n(p), n(n(p).next)) <= 0) {
          return true;
        }
      }
      return false;
    };
    const std::uint32_t mid_z = z_key((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3);
    const std::size_t size = live_z_.size();
    const std::size_t mid = static_cast<std::size_t>(
        std::lower_bound(live_z_.begin(), live_z_.end(), mid_z) - live_z_.begin());
    // Upwards from the centroid; a run of misses is stepped over before a skip pays.
    int misses = 0;
    for (std::size_t i = mid; i < size;) {
      const std::uint32_t z = live_z_[i];
      if (z > max_z) break;
      if (!in_cells(z)) {
        if (++misses > 16) {
          misses = 0;
          i = seek_up(i + 1, next_key_in_box(z, min_z, max_z));
        } else {
          ++i;
        }
        continue;
      }
      misses = 0;
      if (blocked(live_[i++])) return false;
    }
    // Downwards from below it (the same skip on the complemented keys).
    misses = 0;
    for (std::size_t i = mid; i > 0;) {
      const std::uint32_t z = live_z_[i - 1];
      if (z < min_z) break;
      if (!in_cells(z)) {
        if (++misses > 16) {
          misses = 0;
          i = seek_down(i - 1, kKeys ^ next_key_in_box(kKeys ^ z, kKeys ^ max_z, kKeys ^ min_z));
        } else {
          --i;
        }
        continue;
      }
      misses = 0;
      if (blocked(live_[--i])) return false;
    }
    return true;
  }

  // The first index at or after `from` whose key is at least `key` (galloping: jumps are short).
  std::size_t seek_up(std::size_t from, std::uint32_t key) const {
    const std::size_t size = live_z_.size();
    std::size_t step = 1, lo = from, hi = from;
    while (hi < size && live_z_[hi] < key) {
      lo = hi + 1;
      hi += step;
      step *= 2;
    }
    if (hi > size) hi = size;
    return static_cast<std::size_t>(
        std::lower_bound(live_z_.begin() + static_cast<std::ptrdiff_t>(lo),
                         live_z_.begin() + static_cast<std::ptrdiff_t>(hi), key) -
        live_z_.begin());
  }

  // One past the last index below `to` whose key is at most `key`: the downward walk resumes
  // at that entry.
  std::size_t seek_down(std::size_t to, std::uint32_t key) const {
    std::size_t step = 1, hi = to, lo = to;
    while (lo > 0 && live_z_[lo - 1] > key) {
      hi = lo - 1;
      lo = lo > step ? lo - step : 0;
      step *= 2;
    }
    return static_cast<std::size_t>(
        std::upper_bound(live_z_.begin() + static_cast<std::ptrdiff_t>(lo),
                         live_z_.begin() + static_cast<std::ptrdiff_t>(hi), key) -
        live_z_.begin());
  }

  // The smallest key above z whose cell lies in the box of keys [min_z, max_z] (z lies outside
  // the box, below max_z): the classic BIGMIN of z-order range search.
  static std::uint32_t next_key_in_box(std::uint32_t z, std::uint32_t min_z, std::uint32_t max_z) {
    std::uint32_t best = 0;
    // Above the highest bit where min_z and max_z differ, every key of the range agrees.
    if (min_z == max_z) return min_z;
    for (int bit = 31 - std::countl_zero(min_z ^ max_z); bit >= 0; --bit) {
      const std::uint32_t mask = 1u << bit;
      // This coordinate's bits at and below `bit` (every other bit).
      const std::uint32_t below = (bit % 2 == 0 ? 0x55555555u : 0xAAAAAAAAu) & (mask - 1);
      const int v = ((z & mask) ? 4 : 0) | ((min_z & mask) ? 2 : 0) | ((max_z & mask) ? 1 : 0);
      switch (v) {
        case 1:  // 0 0 1: the answer lies in the upper half of min_z, or below max_z's cut
          best = (min_z & ~below) | mask;
          max_z = (max_z & ~mask) | below;
          break;
        case 3:  // 0 1 1
          return min_z;
        case 4:  // 1 0 0
          return best;
        case 5:  // 1 0 1
          min_z = ((min_z & ~below) | mask);
          break;
        default:  // 0 0 0 and 1 1 1 go on; 0 1 0 and 1 1 0 cannot happen (min_z <= max_z)
          break;
      }
    }
    return best;
  }

  void emit(std::int32_t a, std::int32_t b, std::int32_t c) {
    out_.insert(out_.end(), {n(a).index, n(b).index, n(c).index});
  }

  // Cuts ears from each polygon on the work list; when none is found, tries in turn: dropping
  // degenerate vertices, curing small self-intersections, splitting along a diagonal.
  void clip(std::int32_t start) {
    struct Work {
      std::int32_t start;
      int stage;
    };
    std::vector<Work> work{{start, 0}};
    while (!work.empty()) {
      Work w = work.back();
      work.pop_back();
      std::int32_t ear = w.start;
      if (ear < 0) continue;
      std::int32_t stop = ear;
      bool listed = list_candidates(ear, stop);
      bool done = false;
      while (n(ear).prev != n(ear).next) {
        const std::int32_t prev = n(ear).prev, next = n(ear).next;
        if (is_ear(ear)) {
          emit(prev, ear, next);
          remove(ear);
          const std::int32_t old_stop = stop;
          stop = n(next).next;
          if (listed) relist_after_cut(prev, ear, next, stop, old_stop);
          ear = stop;
          w.stage = 0;
          continue;
        }
        // The vertices between ear and the next listed one are reflex: no ear, and not stop.
        ear = listed ? list_next_[static_cast<std::size_t>(ear)] : next;
        if (ear != stop) continue;
        // A whole turn without an ear.
        if (w.stage == 0) {
          ear = filter(ear, -1);
          if (ear < 0) { done = true; break; }
          stop = ear;
          listed = list_candidates(ear, stop);
          w.stage = 1;
        } else if (w.stage == 1) {
          ear = cure_local_intersections(ear);
          if (ear < 0) { done = true; break; }
          ear = filter(ear, -1);
          if (ear < 0) { done = true; break; }
          stop = ear;
          listed = list_candidates(ear, stop);
          w.stage = 2;
        } else {
          std::int32_t other = -1;
          const std::int32_t kept = split_along_diagonal(ear, other);
          if (kept >= 0) {
            work.push_back({other, 0});
            work.push_back({kept, 0});
          }
          done = true;  // unsplittable remainders are left untriangulated
          break;
        }
      }
      (void)done;
    }
  }

  // ---- The walk's candidates ----
  // The walk around a polygon tests every vertex in turn, but a reflex vertex (cross <= 0) is
  // never an ear, and cutting an ear changes only its two neighbours' corners. So the walk steps
  // along a list, in ring order, of the vertices that are not reflex and of `stop` (where a
  // whole turn ends); it sees the same ears in the same order. The list is rebuilt whenever
  // anything but an ear cut changed the polygon (the filter, the cure, a split), each time at a
  // cost the change itself already had.

  bool candidate_corner(std::int32_t i) {
    const Node& p = n(i);
    return !(cross(n(p.prev), p, n(p.next)) <= 0);  // exactly where is_ear goes on
  }

  // Lists the polygon through start; false when its links do not agree both ways all round
  // (the walk then visits every vertex).
  bool list_candidates(std::int32_t start, std::int32_t stop) {
    const std::size_t size = nodes_.size();
    if (list_next_.size() < size) {
      list_next_.resize(size, -1);
      list_prev_.resize(size, -1);
      listed_.resize(size, 0);
    }
    std::int32_t first = -1, last = -1;
    std::size_t count = 0;
    std::int32_t p = start;
    do {
      const auto u = static_cast<std::size_t>(p);
      if (n(n(p).next).prev != p || ++count > size) return false;
      listed_[u] = p == stop || candidate_corner(p);
      if (listed_[u]) {
        if (last >= 0) {
          list_next_[static_cast<std::size_t>(last)] = p;
          list_prev_[u] = last;
        } else {
          first = p;
        }
        last = p;
      }
      p = n(p).next;
    } while (p != start);
    list_next_[static_cast<std::size_t>(last)] = first;  // stop is listed: never empty
    list_prev_[static_cast<std::size_t>(first)] = last;
    return true;
  }

  void list_insert_after(std::int32_t at, std::int32_t i) {
    const auto u = static_cast<std::size_t>(i);
    const std::int32_t after = list_next_[static_cast<std::size_t>(at)];
    list_prev_[u] = at;
    list_next_[u] = after;
    list_next_[static_cast<std::size_t>(at)] = i;
    list_prev_[static_cast<std::size_t>(after)] = i;
    listed_[u] = 1;
  }

  void list_unlink(std::int32_t i) {
    const auto u = static_cast<std::size_t>(i);
    list_next_[static_cast<std::size_t>(list_prev_[u])] = list_next_[u];
    list_prev_[static_cast<std::size_t>(list_next_[u])] = list_prev_[u];
    listed_[u] = 0;
  }

  // After the ear b between a and c was cut: in ring order a, b, c, s, where s is the new stop.
  void relist_after_cut(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t s,
                        std::int32_t old_stop) {
    auto wanted = [&](std::int32_t i) { return i == s || candidate_corner(i); };
    auto is_listed = [&](std::int32_t i) { return listed_[static_cast<std::size_t>(i)] != 0; };
    if (!is_listed(c) && wanted(c)) list_insert_after(b, c);
    if (!is_listed(s)) list_insert_after(is_listed(c) ? c : b, s);
    if (!is_listed(a) && wanted(a)) list_insert_after(list_prev_[static_cast<std::size_t>(b)], a);
    list_unlink(b);
    for (std::int32_t i : {a, c, old_stop}) {
      if (is_listed(i) && !wanted(i)) list_unlink(i);
    }
  }

  std::int32_t cure_local_intersections(std::int32_t start) {
    std::int32_t p = start;
    do {
      const std::int32_t a = n(p).prev, b = n(n(p).next).next;
      if (!same_point(n(a), n(b)) && segments_intersect(n(a), n(p), n(n(p).next), n(b)) &&
          locally_inside(a, b) && locally_inside(b, a)) {
        emit(a, p, b);
        remove(n(p).next);
        remove(p);
        p = start = b;
        if (n(p).next == n(p).prev) return -1;
      }
      p = n(p).next;
    } while (p != start);
    return filter(p, -1);
  }

  bool intersects_polygon(std::int32_t ai, std::int32_t bi) {
    const Node& a = n(ai);
    const Node& b = n(bi);
    std::int32_t p = ai;
    do {
      const Node& q = n(p);
      const Node& r = n(q.next);
      if (!same_point(q, a) && !same_point(r, a) && !same_point(q, b) && !same_point(r, b) &&
          segments_intersect(q, r, a, b)) {
        return true;
      }
      p = q.next;
    } while (p != ai);
    return false;
  }

  bool middle_inside(std::int32_t ai, std::int32_t bi) {
    const double px = (n(ai).x + n(bi).x) / 2, py = (n(ai).y + n(bi).y) / 2;
    bool inside = false;
    std::int32_t p = ai;
    do {
      const Node& q = n(p);
      const Node& r = n(q.next);
      if (((q.y > py) != (r.y > py)) && r.y != q.y &&
          px < (r.x - q.x) * (py - q.y) / (r.y - q.y) + q.x) {
        inside = !inside;
      }
      p = q.next;
    } while (p != ai);
    return inside;
  }

  bool valid_diagonal(std::int32_t a, std::int32_t b) {
    // Pure tests joined by "and": the constant-time ones first, the ring walks last.
    return n(n(a).next).index != n(b).index && n(n(a).prev).index != n(b).index &&
           locally_inside(a, b) && locally_inside(b, a) && !intersects_polygon(a, b) &&
           middle_inside(a, b);
  }

  // Splits the polygon at a valid diagonal into two; returns one half and sets `other`.
  std::int32_t split_along_diagonal(std::int32_t start, std::int32_t& other) {
    std::int32_t a = start;
    do {
      for (std::int32_t b = n(n(a).next).next; b != n(a).prev; b = n(b).next) {
        if (n(a).index != n(b).index && valid_diagonal(a, b)) {
          std::int32_t c = split(a, b);
          a = filter(a, n(a).next);
          c = filter(c, n(c).next);
          other = c;
          return a;
        }
      }
      a = n(a).next;
    } while (a != start);
    return -1;
  }

  std::span<const double> xy_;
  std::vector<std::uint32_t>& out_;
  std::vector<Node> nodes_;
  bool indexed_ = false;
  double min_x_ = 0, min_y_ = 0, inv_size_ = 0;
  // The slots in key order that may still hold a node (position copied for the box test), and
  // each slot's first live node.
  struct LiveSlot {
    double x, y;
    std::int32_t slot;
  };
  std::vector<std::uint32_t> live_z_;
  std::vector<LiveSlot> live_;
  std::vector<std::int32_t> slot_head_;
  std::size_t empty_slots_ = 0;
  // The walk's candidates: a cyclic list in ring order.
  std::vector<std::int32_t> list_next_, list_prev_;
  std::vector<char> listed_;

  // While holes are bridged with the grid on.
  bool grid_on_ = false;
  std::int32_t cols_ = 1, rows_ = 1;
  double grid_x0_ = 0, grid_y0_ = 0, cell_x_ = 0, cell_y_ = 0, slack_ = 0;
  std::vector<std::int32_t> edge_head_, point_head_;
  std::vector<CellEdge> cell_edges_;
  std::vector<CellPoint> cell_points_;
  std::size_t edge_budget_ = 0;
  std::vector<std::uint64_t> label_;
  std::vector<char> is_dirty_;
  std::set<std::pair<std::uint64_t, std::int32_t>> dirty_;
};

}  // namespace

Result<std::vector<std::uint32_t>, EarClipError> ear_clip(std::span<const double> xy,
                                                          std::span<const std::uint32_t> hole_starts) {
  if (xy.size() % 2 != 0) return fail(EarClipError{});
  const std::size_t count = xy.size() / 2;
  // Bridges and splits copy vertices (at most 2 per hole and 2 per vertex): node ids stay
  // within 31 bits.
  if (count > kMaxVertices || hole_starts.size() > kMaxHoles) return fail(EarClipError{});
  for (double v : xy) {
    if (!std::isfinite(v)) return fail(EarClipError{});
  }
  std::uint32_t previous = 0;
  for (std::uint32_t s : hole_starts) {
    if (s < previous || s > count) return fail(EarClipError{});
    previous = s;
  }
  std::vector<std::uint32_t> out;
  if (count < 3) return out;
  Triangulator t(xy, out);
  const auto outer_end = hole_starts.empty() ? static_cast<std::uint32_t>(count) : hole_starts[0];
  const std::int32_t outer = t.add_ring(0, outer_end, true);
  std::vector<std::int32_t> holes;
  for (std::size_t h = 0; h < hole_starts.size(); ++h) {
    const std::uint32_t end =
        h + 1 < hole_starts.size() ? hole_starts[h + 1] : static_cast<std::uint32_t>(count);
    holes.push_back(t.add_ring(hole_starts[h], end, false));
  }
  t.run(outer, holes);
  return out;
}

}  // namespace om::tessellate
