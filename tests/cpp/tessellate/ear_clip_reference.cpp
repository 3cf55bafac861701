// The triangulator exactly as it stood before its hole bridges were found through a grid, its
// ear test through positions in key order and its walk through a list of candidates: a
// whole-ring scan per bridge, a walk along the z-order list per ear test, every vertex tested on
// every turn. Kept unchanged as the oracle of the differential tests and of the fuzz harness;
// the triangulator must answer every input with the very same index list.
#include "tessellate/ear_clip_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace om::tessellate::reference {
namespace {

constexpr std::size_t kMaxVertices = std::size_t{1} << 29;
constexpr std::size_t kMaxHoles = std::size_t{1} << 28;

// Rings at least this long index their vertices on a z-order curve for the ear test.
constexpr std::size_t kZOrderThreshold = 80;

struct Node {
  double x, y;
  std::uint32_t index;  // vertex index in the input
  std::int32_t prev, next;
  std::int32_t prev_z = -1, next_z = -1;
  std::uint32_t z = 0;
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
    if (count >= kZOrderThreshold) index_curve(outer);
    clip(outer);
  }

 private:
  Node& n(std::int32_t i) { return nodes_[static_cast<std::size_t>(i)]; }

  void remove(std::int32_t i) {
    Node& p = n(i);
    n(p.prev).next = p.next;
    n(p.next).prev = p.prev;
    if (p.prev_z >= 0) n(p.prev_z).next_z = p.next_z;
    if (p.next_z >= 0) n(p.next_z).prev_z = p.prev_z;
    p.prev_z = p.next_z = -1;
  }

  // Removes coincident neighbours and collinear vertices between start and end (the whole ring
  // when end is -1). Returns a surviving node, or -1 when fewer than three remain.
  std::int32_t filter(std::int32_t start, std::int32_t end) {
    if (start < 0) return -1;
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

  // A copy sits beside its original on the curve (same position, same key).
  void link_z_after(std::int32_t original, std::int32_t copy) {
    Node& o = n(original);
    Node& c = n(copy);
    c.z = o.z;
    c.prev_z = original;
    c.next_z = o.next_z;
    if (o.next_z >= 0) n(o.next_z).prev_z = copy;
    o.next_z = copy;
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
      link_z_after(a, a2);
      link_z_after(b, b2);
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
    for (std::int32_t m : rightmost) {
      const std::int32_t p = find_bridge(m, outer);
      if (p < 0) continue;  // nothing visible: the hole stays out of the triangulation
      const std::int32_t b2 = split(p, m);
      filter(b2, n(b2).next);
      outer = filter(p, n(p).next);
      if (outer < 0) return -1;
    }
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

  void index_curve(std::int32_t start) {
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
    for (std::int32_t i : order) n(i).z = z_key(n(i).x, n(i).y);
    std::stable_sort(order.begin(), order.end(),
                     [this](std::int32_t a, std::int32_t b) { return n(a).z < n(b).z; });
    for (std::size_t i = 0; i < order.size(); ++i) {
      n(order[i]).prev_z = i > 0 ? order[i - 1] : -1;
      n(order[i]).next_z = i + 1 < order.size() ? order[i + 1] : -1;
    }
    indexed_ = true;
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
    // The curve range over-approximates the box: test the box before the triangle.
    auto candidate = [&](std::int32_t p) {
      const Node& q = n(p);
      return p != b.prev && p != b.next && q.x >= lo_x && q.x <= hi_x && q.y >= lo_y &&
             q.y <= hi_y && blocks(a, b, c, p);
    };
    for (std::int32_t p = b.prev_z; p >= 0 && n(p).z >= min_z; p = n(p).prev_z) {
      if (candidate(p)) return false;
    }
    for (std::int32_t p = b.next_z; p >= 0 && n(p).z <= max_z; p = n(p).next_z) {
      if (candidate(p)) return false;
    }
    return true;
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
      bool done = false;
      while (n(ear).prev != n(ear).next) {
        const std::int32_t prev = n(ear).prev, next = n(ear).next;
        if (is_ear(ear)) {
          emit(prev, ear, next);
          remove(ear);
          ear = n(next).next;
          stop = ear;
          w.stage = 0;
          continue;
        }
        ear = next;
        if (ear != stop) continue;
        // A whole turn without an ear.
        if (w.stage == 0) {
          ear = filter(ear, -1);
          if (ear < 0) { done = true; break; }
          stop = ear;
          w.stage = 1;
        } else if (w.stage == 1) {
          ear = cure_local_intersections(ear);
          if (ear < 0) { done = true; break; }
          ear = filter(ear, -1);
          if (ear < 0) { done = true; break; }
          stop = ear;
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
    return n(n(a).next).index != n(b).index && n(n(a).prev).index != n(b).index &&
           !intersects_polygon(a, b) && locally_inside(a, b) && locally_inside(b, a) &&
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

}  // namespace om::tessellate::reference
