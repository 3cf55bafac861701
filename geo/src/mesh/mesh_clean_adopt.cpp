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
// answers it from the faces' angles around the edge, sorted once.
//
// Why the angle window is safe: when the plane test passes on two off-edge vectors of lengths R
// and S, the angle between r and -s is at most asin(1e-4 + 1e-15) (the test's rounding is a few
// ulp of R*S), provided no square in it underflows or overflows: with R and S between 1e-70 and
// 1e70 the cross product's squares stay normal at the threshold. For vectors within 1e-3 of the
// plane across the edge, their azimuths around the edge then differ by at most that angle times
// (1 + 1e-6), plus rounding of about 1e-15. The window below is wider than both together; every
// face inside it still goes through the plane test itself, so the window only prunes, it never
// decides. Vectors outside the plane band (slivers whose off-edge corner lies almost on the edge
// line) or outside those lengths (where an underflowing square lets the test pass on the sign of
// the dot product alone) are "loose": tested against every face, as the plain scan would.
constexpr double kWindow = 1.00001e-4;
constexpr double kPlaneBand = 1e-3;
constexpr double kTiny = 1e-70;
constexpr double kHuge = 1e70;

bool in_range(double magnitude) { return magnitude >= kTiny && magnitude <= kHuge; }

class EdgeFan {
 public:
  // The faces of one run (`run`, ascending) seen from the directed edge h to m, with their keys.
  template <class T>
  EdgeFan(const Positions<T>& p, std::uint32_t h, std::uint32_t m, std::span<const std::uint32_t> faces,
          std::span<const std::uint32_t> run, std::span<const std::uint64_t> keys) : keys_(keys) {
    const std::size_t k = run.size();
    s_.resize(k);
    azimuth_.assign(k, 0.0);
    indexed_.assign(k, 0);
    usable_.assign(k, 0);
    const Vec3 ph = p[h];
    const Vec3 e = p[m] - ph;
    const double ne = norm(e);
    const bool frame = std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.z) && in_range(ne);
    Vec3 u{}, b1{}, b2{};
    if (frame) {
      u = {e.x / ne, e.y / ne, e.z / ne};
      const double ax = std::fabs(u.x), ay = std::fabs(u.y), az = std::fabs(u.z);
      const Vec3 axis = ax <= ay && ax <= az ? Vec3{1, 0, 0} : (ay <= az ? Vec3{0, 1, 0} : Vec3{0, 0, 1});
      b1 = cross(u, axis);
      const double n1 = norm(b1);
      b1 = {b1.x / n1, b1.y / n1, b1.z / n1};
      b2 = cross(u, b1);
    }
    for (std::size_t j = 0; j < k; ++j) {
      const std::uint32_t b = corner_off_edge(faces.data() + 3 * std::size_t{run[j]}, h, m);
      if (b == kNoCorner) continue;
      usable_[j] = 1;
      const Vec3 s = off_edge_vector(p, ph, e, b);
      s_[j] = s;
      if (!frame || !std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z)) continue;
      const double ns = norm(s);
      if (!in_range(ns) || std::fabs(dot(s, u)) > kPlaneBand * ns) continue;
      indexed_[j] = 1;
      azimuth_[j] = std::atan2(dot(s, b2), dot(s, b1));
    }

    std::vector<std::uint32_t> by_key;
    for (std::uint32_t j = 0; j < k; ++j) {
      if (usable_[j]) by_key.push_back(j);
    }
    std::sort(by_key.begin(), by_key.end(), [&](std::uint32_t x, std::uint32_t y) { return keys_[x] < keys_[y]; });
    for (const std::uint32_t j : by_key) (indexed_[j] ? sorted_ : loose_).push_back(j);
    by_key_ = std::move(by_key);

    std::sort(sorted_.begin(), sorted_.end(), [&](std::uint32_t x, std::uint32_t y) {
      return azimuth_[x] < azimuth_[y] || (azimuth_[x] == azimuth_[y] && x < y);
    });
    sorted_azimuth_.resize(sorted_.size());
    for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_azimuth_[i] = azimuth_[sorted_[i]];
    leaves_ = 1;
    while (leaves_ < sorted_.size()) leaves_ *= 2;
    tree_.assign(2 * leaves_, UINT64_MAX);
    for (std::size_t i = 0; i < sorted_.size(); ++i) tree_[leaves_ + i] = keys_[sorted_[i]];
    for (std::size_t i = leaves_ - 1; i >= 1; --i) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
  }

  // The run position of the face of lowest key below `limit` that passes the plane test against
  // the face at run position `z`, or kNone.
  std::uint32_t best_partner(std::uint32_t z, std::uint64_t limit) {
    if (!indexed_[z]) return first_passing(by_key_, z, limit);
    const std::uint32_t loose = first_passing(loose_, z, limit);
    if (loose != kNone) limit = keys_[loose];
    const std::uint32_t near = first_in_window(z, limit);
    return near != kNone ? near : loose;
  }

 private:
  std::uint32_t first_passing(const std::vector<std::uint32_t>& ascending, std::uint32_t z, std::uint64_t limit) const {
    for (const std::uint32_t j : ascending) {
      if (keys_[j] >= limit) break;
      if (opposite_in_plane(s_[z], s_[j])) return j;
    }
    return kNone;
  }

  // Walks the faces whose azimuth lies within the window around the opposite of z's, in key
  // order (best first over the minimum tree), and stops at the first that passes.
  std::uint32_t first_in_window(std::uint32_t z, std::uint64_t limit) {
    heap_.clear();
    double target = azimuth_[z] + std::numbers::pi;
    if (target > std::numbers::pi) target -= 2 * std::numbers::pi;
    const double lo = target - kWindow, hi = target + kWindow;
    add_range(lo, hi, limit);
    if (lo < -std::numbers::pi) add_range(lo + 2 * std::numbers::pi, std::numbers::pi, limit);
    if (hi > std::numbers::pi) add_range(-std::numbers::pi, hi - 2 * std::numbers::pi, limit);
    const auto later = std::greater<>();
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      const auto [key, node] = heap_.back();
      heap_.pop_back();
      if (node >= leaves_) {
        const std::uint32_t j = sorted_[node - leaves_];
        if (opposite_in_plane(s_[z], s_[j])) return j;
        continue;
      }
      push(2 * node, limit);
      push(2 * node + 1, limit);
    }
    return kNone;
  }

  // Overlapping ranges may push one face twice; it then fails or passes twice alike.
  void add_range(double lo, double hi, std::uint64_t limit) {
    std::size_t l = static_cast<std::size_t>(
        std::lower_bound(sorted_azimuth_.begin(), sorted_azimuth_.end(), lo) - sorted_azimuth_.begin());
    std::size_t r = static_cast<std::size_t>(
        std::upper_bound(sorted_azimuth_.begin(), sorted_azimuth_.end(), hi) - sorted_azimuth_.begin());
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

  std::span<const std::uint64_t> keys_;  // per run position
  std::vector<Vec3> s_;                  // per run position
  std::vector<double> azimuth_;          // per run position, when indexed
  std::vector<std::uint8_t> indexed_, usable_;
  std::vector<std::uint32_t> by_key_, loose_;  // run positions ascending by key
  std::vector<std::uint32_t> sorted_;          // indexed run positions ascending by azimuth
  std::vector<double> sorted_azimuth_;
  std::size_t leaves_ = 1;
  std::vector<std::uint64_t> tree_;  // minimum key per node over `sorted_`
  std::vector<std::pair<std::uint64_t, std::size_t>> heap_;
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
