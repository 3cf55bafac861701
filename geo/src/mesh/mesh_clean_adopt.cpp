#include "mesh/mesh_clean_adopt.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace om::mesh {
namespace {

constexpr std::uint32_t kNoCorner = 0xFFFFFFFFu;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

std::uint32_t corner_off_edge(const std::uint32_t* c, std::uint32_t h, std::uint32_t m) {
  for (int k = 0; k < 3; ++k) {
    if (c[k] != h && c[k] != m) return c[k];
  }
  return kNoCorner;
}

// The off-edge vector of corner b seen from the directed edge h to m: e x (P(b) - P(h)). Both
// faces of a candidate pair go through this one formula, so a vector computed once for a whole
// crowded edge is the very value the pair test would compute.
template <class T>
Vec3 off_edge_vector(const Positions<T>& p, const Vec3& ph, const Vec3& e, std::uint32_t b) {
  return cross(e, p[b] - ph);
}

// Z (off-edge vector r) and v (off-edge vector s) lie in one plane on opposite sides of the edge,
// to a sine of 1e-4. Every comparison with a NaN fails.
bool opposite_in_plane(const Vec3& r, const Vec3& s) {
  const double l = norm(r) * norm(s);
  return l > 0.0 && dot(r, s) < 0.0 && norm(cross(r, s)) <= 1e-4 * l;
}

// Candidates compare by (adoption place of their component, face rank): one u64, place high.
std::uint64_t candidate_key(std::uint32_t place, std::uint32_t rank) {
  return (std::uint64_t{place} << 32) | rank;
}

// A face of an open component crowding an edge asks: which face of the edge, in a component
// earlier in the adoption order, continues it in the same plane, earliest by (place, rank)? The
// plain answer scans the whole run for every asking face, k^2 on an edge of k faces. The fan
// answers it from the directions of the faces' off-edge vectors, sorted once.
//
// Why the windows are safe: when the plane test passes on two off-edge vectors of lengths R and
// S, the angle between r and -s is at most asin(1e-4 + 1e-15) (the test's rounding is a few ulp
// of R*S), provided no square in it underflows or overflows: with R and S between 1e-70 and 1e70
// the cross product's squares stay normal at the threshold. Two unit vectors that close, at
// elevations p and q from some axis, differ in azimuth around it by at most that angle over
// sqrt(cos p cos q). An off-edge vector is perpendicular to the edge up to rounding, so around
// the edge the elevations are tiny and the azimuth window barely wider than the angle. The
// vectors of slivers (an off-edge corner almost on the edge line) are mostly rounding and point
// anywhere: they are held in a grid of unit directions whose cells are wider than the chord of
// that angle, so a partner lies in one of the 27 cells around the target. Every face found
// through a window or a cell still goes through the plane test itself: they only prune, they
// never decide. Vectors outside those lengths (where an underflowing square lets the test pass
// on the sign of the dot product alone) are "loose": tested against every face, as the plain
// scan would.
constexpr double kTiny = 1e-70;
constexpr double kHuge = 1e70;
// Around the edge: faces whose vector's elevation sine is at most kPlaneAsk ask there, and all
// up to kPlaneHold are held there; a passing partner's elevation differs by at most 1.0001e-4.
constexpr double kPlaneAsk = 1e-3;
constexpr double kPlaneHold = 2e-3;
constexpr double kPlaneWindow = 1.00001e-4;  // the angle times 1 / (1 - 2e-6), plus rounding
// The direction grid holds slivers above half the asking bound, so every partner of a sliver
// that asks there is held there.
constexpr double kGridFrom = 0.5e-3;
constexpr double kGridCell = 1.2e-4;  // above the chord of the angle, plus rounding

bool in_range(double magnitude) { return magnitude >= kTiny && magnitude <= kHuge; }

// Run positions sorted by azimuth, with a minimum tree over their keys: walks the positions of
// an azimuth window in key order, best first, until one passes.
class AzimuthIndex {
 public:
  void add(double azimuth, std::uint32_t at) { entries_.emplace_back(azimuth, at); }

  void build(std::span<const std::uint64_t> keys) {
    std::sort(entries_.begin(), entries_.end());
    leaves_ = 1;
    while (leaves_ < entries_.size()) leaves_ *= 2;
    tree_.assign(2 * leaves_, UINT64_MAX);
    for (std::size_t i = 0; i < entries_.size(); ++i) tree_[leaves_ + i] = keys[entries_[i].second];
    for (std::size_t i = leaves_ - 1; i >= 1; --i) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
  }

  // The first position in key order below `limit`, within `window` of `target` (circularly),
  // for which `passes` holds; kNone if none.
  template <class Passes>
  std::uint32_t first(double target, double window, std::uint64_t limit, Passes&& passes) {
    heap_.clear();
    if (target > std::numbers::pi) target -= 2 * std::numbers::pi;
    const double lo = target - window, hi = target + window;
    add_range(lo, hi, limit);
    if (lo < -std::numbers::pi) add_range(lo + 2 * std::numbers::pi, std::numbers::pi, limit);
    if (hi > std::numbers::pi) add_range(-std::numbers::pi, hi - 2 * std::numbers::pi, limit);
    const auto later = std::greater<>();
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      const std::size_t node = heap_.back().second;
      heap_.pop_back();
      if (node >= leaves_) {
        const std::uint32_t at = entries_[node - leaves_].second;
        if (passes(at)) return at;
        continue;
      }
      push(2 * node, limit);
      push(2 * node + 1, limit);
    }
    return kNone;
  }

 private:
  // Overlapping ranges may push one position twice; it then fails or passes twice alike.
  void add_range(double lo, double hi, std::uint64_t limit) {
    const auto below = [](const std::pair<double, std::uint32_t>& e, double v) { return e.first < v; };
    const auto above = [](double v, const std::pair<double, std::uint32_t>& e) { return v < e.first; };
    std::size_t l = static_cast<std::size_t>(
        std::lower_bound(entries_.begin(), entries_.end(), lo, below) - entries_.begin());
    std::size_t r = static_cast<std::size_t>(
        std::upper_bound(entries_.begin(), entries_.end(), hi, above) - entries_.begin());
    for (l += leaves_, r += leaves_; l < r; l /= 2, r /= 2) {
      if (l & 1) push(l++, limit);
      if (r & 1) push(--r, limit);
    }
  }

  void push(std::size_t node, std::uint64_t limit) {
    if (tree_[node] >= limit) return;
    heap_.emplace_back(tree_[node], node);
    std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
  }

  std::vector<std::pair<double, std::uint32_t>> entries_;  // (azimuth, run position), sorted
  std::size_t leaves_ = 1;
  std::vector<std::uint64_t> tree_;  // minimum key per node over `entries_`
  std::vector<std::pair<std::uint64_t, std::size_t>> heap_;
};

struct Frame {
  Vec3 axis, b1, b2;  // unit axis and two unit vectors completing it
  double azimuth(const Vec3& v) const { return std::atan2(dot(v, b2), dot(v, b1)); }
};

Frame frame_around(const Vec3& axis) {
  const double ax = std::fabs(axis.x), ay = std::fabs(axis.y), az = std::fabs(axis.z);
  const Vec3 least = ax <= ay && ax <= az ? Vec3{1, 0, 0} : (ay <= az ? Vec3{0, 1, 0} : Vec3{0, 0, 1});
  Vec3 b1 = cross(axis, least);
  const double n1 = norm(b1);
  b1 = {b1.x / n1, b1.y / n1, b1.z / n1};
  return {axis, b1, cross(axis, b1)};
}

// Unit directions binned in cubes of side kGridCell, each cube's run positions by key.
class DirectionGrid {
 public:
  void add(const Vec3& u, std::uint32_t at) { cells_[cell(u, 0, 0, 0)].push_back(at); }

  void build(std::span<const std::uint64_t> keys) {
    for (auto& [key, held] : cells_) {
      std::sort(held.begin(), held.end(), [&](std::uint32_t x, std::uint32_t y) { return keys[x] < keys[y]; });
    }
  }

  // The position of lowest key below `limit` near `target` for which `passes` holds, or kNone.
  template <class Passes>
  std::uint32_t first(const Vec3& target, std::span<const std::uint64_t> keys, std::uint64_t limit,
                      Passes&& passes) const {
    std::uint32_t best = kNone;
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dz = -1; dz <= 1; ++dz) {
          const auto found = cells_.find(cell(target, dx, dy, dz));
          if (found == cells_.end()) continue;
          for (const std::uint32_t j : found->second) {
            if (keys[j] >= limit) break;
            if (passes(j)) {
              best = j;
              limit = keys[j];
              break;
            }
          }
        }
      }
    }
    return best;
  }

 private:
  // Components of a unit vector lie in [-1, 1]: cell numbers fit 16 bits with room to spare.
  static std::uint64_t cell(const Vec3& u, int dx, int dy, int dz) {
    const auto at = [](double v, int d) {
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(v / kGridCell)) + d + 32768) & 0xFFFF;
    };
    return at(u.x, dx) << 32 | at(u.y, dy) << 16 | at(u.z, dz);
  }

  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
};

class EdgeFan {
 public:
  // The faces of one run (`run`, ascending) seen from the directed edge h to m, with their keys.
  template <class T>
  EdgeFan(const Positions<T>& p, std::uint32_t h, std::uint32_t m, std::span<const std::uint32_t> faces,
          std::span<const std::uint32_t> run, std::span<const std::uint64_t> keys)
      : keys_(keys), s_(run.size()), ask_(run.size(), Ask::None) {
    const Vec3 ph = p[h];
    const Vec3 e = p[m] - ph;
    const double ne = norm(e);
    const bool has_edge = std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.z) && in_range(ne);
    if (has_edge) edge_ = frame_around({e.x / ne, e.y / ne, e.z / ne});

    std::vector<std::uint32_t> loose;
    for (std::uint32_t j = 0; j < run.size(); ++j) {
      const std::uint32_t b = corner_off_edge(faces.data() + 3 * std::size_t{run[j]}, h, m);
      if (b == kNoCorner) continue;
      const Vec3 s = off_edge_vector(p, ph, e, b);
      s_[j] = s;
      const double ns = norm(s);
      // A vector whose length rounds to 0 makes the test's product of lengths 0: it never passes.
      if (ns == 0.0) continue;
      if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z) || !in_range(ns)) {
        ask_[j] = Ask::Everyone;
        loose.push_back(j);
        continue;
      }
      const Vec3 u{s.x / ns, s.y / ns, s.z / ns};
      const double rise = has_edge ? std::fabs(dot(u, edge_.axis)) : 1.0;
      if (rise <= kPlaneHold) plane_.add(edge_.azimuth(s), j);
      if (rise > kGridFrom) grid_.add(u, j);
      ask_[j] = rise <= kPlaneAsk ? Ask::Plane : Ask::Grid;
    }
    plane_.build(keys_);
    grid_.build(keys_);
    std::sort(loose.begin(), loose.end(), [&](std::uint32_t x, std::uint32_t y) { return keys_[x] < keys_[y]; });
    loose_ = std::move(loose);
  }

  // The run position of the face of lowest key below `limit` that passes the plane test against
  // the face at run position `z`, or kNone.
  std::uint32_t best_partner(std::uint32_t z, std::uint64_t limit) {
    const Vec3 r = s_[z];
    const auto passes = [&](std::uint32_t j) { return opposite_in_plane(r, s_[j]); };
    if (ask_[z] == Ask::None) return kNone;
    if (ask_[z] == Ask::Everyone) return scan_all(z, limit);
    std::uint32_t best = kNone;
    for (const std::uint32_t j : loose_) {
      if (keys_[j] >= limit) break;
      if (passes(j)) {
        best = j;
        limit = keys_[j];
        break;
      }
    }
    std::uint32_t near = kNone;
    if (ask_[z] == Ask::Plane) {
      near = plane_.first(edge_.azimuth(r) + std::numbers::pi, kPlaneWindow, limit, passes);
    } else {
      const double ns = norm(r);
      near = grid_.first({-r.x / ns, -r.y / ns, -r.z / ns}, keys_, limit, passes);
    }
    return near != kNone ? near : best;
  }

 private:
  enum class Ask : std::uint8_t { None, Plane, Grid, Everyone };

  std::uint32_t scan_all(std::uint32_t z, std::uint64_t limit) {
    if (by_key_.empty()) {
      for (std::uint32_t j = 0; j < ask_.size(); ++j) {
        if (ask_[j] != Ask::None) by_key_.push_back(j);
      }
      std::sort(by_key_.begin(), by_key_.end(), [&](std::uint32_t x, std::uint32_t y) { return keys_[x] < keys_[y]; });
    }
    for (const std::uint32_t j : by_key_) {
      if (keys_[j] >= limit) break;
      if (opposite_in_plane(s_[z], s_[j])) return j;
    }
    return kNone;
  }

  std::span<const std::uint64_t> keys_;  // per run position
  std::vector<Vec3> s_;                  // per run position
  std::vector<Ask> ask_;                 // per run position; None: no partner possible
  Frame edge_{};
  AzimuthIndex plane_;
  DirectionGrid grid_;
  std::vector<std::uint32_t> loose_;   // loose run positions ascending by key
  std::vector<std::uint32_t> by_key_;  // every usable run position ascending by key, when needed
};

// One crowded edge: its faces' keys and a fan for each direction, built when first asked.
struct CrowdedEdge {
  std::vector<std::uint64_t> keys;
  std::unique_ptr<EdgeFan> fans[2];
};

}  // namespace

template <class T>
void adopt_open_components(const Positions<T>& positions, std::span<std::uint32_t> faces,
                           const EdgeKeyList& edges, std::span<const std::uint32_t> face_rank,
                           const OrientedComponents& components, std::span<std::uint8_t> flags,
                           std::size_t fan_from) {
  const std::size_t count = components.closed.size();
  const std::span<const double> area = components.area;
  const std::span<const std::uint8_t> closed = components.closed;
  // Larger area first, then closed before open, then lower index. A NaN area (from coordinates
  // whose products overflow) would make a plain comparison false both ways; it goes last.
  std::vector<std::uint32_t> by_adoption(count);
  std::iota(by_adoption.begin(), by_adoption.end(), std::uint32_t{0});
  std::sort(by_adoption.begin(), by_adoption.end(), [&](std::uint32_t x, std::uint32_t y) {
    const bool nan_x = std::isnan(area[x]), nan_y = std::isnan(area[y]);
    if (nan_x != nan_y) return nan_y;
    if (!nan_x && area[x] != area[y]) return area[x] > area[y];
    if (closed[x] != closed[y]) return closed[x] > closed[y];
    return x < y;
  });
  std::vector<std::uint32_t> place(count);
  for (std::size_t i = 0; i < count; ++i) place[by_adoption[i]] = static_cast<std::uint32_t>(i);

  const std::span<const std::uint32_t> component_of = components.component_of;
  // Which faces of a run pass the plane test against which never changes during the walk: the
  // off-edge corners do not depend on winding, and a face's own edge direction changes only when
  // its component is re-wound, after its own search. So a fan built once serves the whole walk.
  std::unordered_map<std::size_t, CrowdedEdge> crowded;
  const auto fan_of = [&](std::span<const std::uint32_t> run, std::uint32_t h, std::uint32_t m) -> EdgeFan& {
    CrowdedEdge& edge = crowded[static_cast<std::size_t>(run.data() - edges.faces.data())];
    if (edge.keys.empty()) {
      edge.keys.resize(run.size());
      for (std::size_t j = 0; j < run.size(); ++j) {
        edge.keys[j] = candidate_key(place[component_of[run[j]]], face_rank[run[j]]);
      }
    }
    std::unique_ptr<EdgeFan>& fan = edge.fans[h < m ? 0 : 1];
    if (!fan) fan = std::make_unique<EdgeFan>(positions, h, m, faces, run, edge.keys);
    return *fan;
  };

  for (const std::uint32_t g : by_adoption) {
    if (closed[g]) continue;
    const std::uint64_t limit = candidate_key(place[g], 0);
    struct Anchor {
      std::uint32_t z, v, h, m;
    } best{};
    bool found = false;
    for (const std::uint32_t z : components.faces_of(g)) {
      const std::uint32_t* zc = faces.data() + 3 * std::size_t{z};
      for (int e = 0; e < 3; ++e) {
        const std::uint32_t h = zc[e], m = zc[(e + 1) % 3];
        const std::span<const std::uint32_t> run = edge_faces(edges, h, m);
        if (run.size() < 3) continue;
        const std::uint32_t a = corner_off_edge(zc, h, m);
        if (a == kNoCorner) continue;
        // The earliest candidate of this edge by (place, rank); across edges and faces the first
        // found among equals stays, together with the edge it was found on.
        std::uint32_t v = kNone;
        if (run.size() < fan_from) {
          const Vec3 ph = positions[h];
          const Vec3 ev = positions[m] - ph;
          const Vec3 r = off_edge_vector(positions, ph, ev, a);
          std::uint64_t v_key = limit;
          for (const std::uint32_t w : run) {
            const std::uint64_t key = candidate_key(place[component_of[w]], face_rank[w]);
            if (key >= v_key) continue;
            const std::uint32_t b = corner_off_edge(faces.data() + 3 * std::size_t{w}, h, m);
            if (b == kNoCorner || !opposite_in_plane(r, off_edge_vector(positions, ph, ev, b))) continue;
            v = w;
            v_key = key;
          }
        } else {
          const auto at = static_cast<std::uint32_t>(std::lower_bound(run.begin(), run.end(), z) - run.begin());
          const std::uint32_t j = fan_of(run, h, m).best_partner(at, limit);
          if (j != kNone) v = run[j];
        }
        if (v == kNone) continue;
        const std::uint32_t big = component_of[v];
        const std::uint32_t best_big = found ? component_of[best.v] : 0;
        const bool better =
            !found || place[big] < place[best_big] ||
            (big == best_big && (face_rank[z] < face_rank[best.z] ||
                                 (z == best.z && face_rank[v] < face_rank[best.v])));
        if (better) {
          best = {z, v, h, m};
          found = true;
        }
      }
    }
    if (!found || !has_directed_edge(faces.data() + 3 * std::size_t{best.v}, best.h, best.m)) continue;
    for (const std::uint32_t f : components.faces_of(g)) {
      flip_face(faces.data() + 3 * std::size_t{f});
      flags[f] ^= 1;
    }
  }
}

template void adopt_open_components<float>(const Positions<float>&, std::span<std::uint32_t>,
                                            const EdgeKeyList&, std::span<const std::uint32_t>,
                                            const OrientedComponents&, std::span<std::uint8_t>, std::size_t);
template void adopt_open_components<double>(const Positions<double>&, std::span<std::uint32_t>,
                                             const EdgeKeyList&, std::span<const std::uint32_t>,
                                             const OrientedComponents&, std::span<std::uint8_t>, std::size_t);

}  // namespace om::mesh
