#include "mesh/mesh_clean_orient.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>

#include "mesh/mesh_clean_adopt.h"
#include "mesh/mesh_geometry.h"
#include "mesh/mesh_topology.h"

namespace om::mesh {
namespace {

constexpr std::uint32_t kNoFace = 0xFFFFFFFFu;

// Breadth-first from the component's first face (its seed): a neighbour across a manifold edge
// that runs the edge in the same direction as the face being expanded is flipped. Neighbours are
// taken in face-rank order. `queue` has room for the whole component.
void propagate_winding(std::span<std::uint32_t> faces, std::span<const std::uint32_t> component,
                       FaceAdjacency& adjacency, std::span<const std::uint32_t> face_rank,
                       std::span<std::uint8_t> visited, std::span<std::uint8_t> propagated,
                       std::span<std::uint32_t> queue) {
  struct Neighbour {
    std::uint32_t face, a, b;
  };
  std::size_t head = 0, tail = 0;
  visited[component[0]] = 1;
  queue[tail++] = component[0];
  while (head < tail) {
    const std::uint32_t f = queue[head++];
    const std::uint32_t* c = faces.data() + 3 * std::size_t{f};
    Neighbour found[3];
    int n = 0;
    for (int e = 0; e < 3; ++e) {
      // A face with a repeated corner has no edge of its own in any run: it collects nothing,
      // which keeps the propagation inside its own one-face component.
      const std::uint32_t other = adjacency.at(f, e);
      if (other >= FaceAdjacency::kCrowded || visited[other]) continue;
      found[n++] = {other, c[e], c[(e + 1) % 3]};
    }
    for (int i = 1; i < n; ++i) {
      for (int j = i; j > 0 && face_rank[found[j].face] < face_rank[found[j - 1].face]; --j) {
        std::swap(found[j], found[j - 1]);
      }
    }
    for (int i = 0; i < n; ++i) {
      const std::uint32_t g = found[i].face;
      if (visited[g]) continue;
      visited[g] = 1;
      std::uint32_t* gc = faces.data() + 3 * std::size_t{g};
      if (has_directed_edge(gc, found[i].a, found[i].b)) {
        flip_face(gc);
        adjacency.flipped(g);
        propagated[g] = 1;
      }
      queue[tail++] = g;
    }
  }
  assert(tail == component.size());
}

// For every entry of a run used by three or more faces: the one other face of the same component
// in that run when the component has exactly two faces there, else kNoFace. Built once per pass,
// so the closed test never rescans a long run per face.
class LongRunPartners {
 public:
  LongRunPartners(const EdgeKeyList& edges, std::span<const std::uint32_t> component_of) {
    std::vector<std::pair<std::uint32_t, std::size_t>> members;
    for_each_edge_run(edges, [&](std::size_t begin, std::size_t end) {
      if (end - begin <= 2) return;
      begins_.push_back(begin);
      offsets_.push_back(partner_.size());
      partner_.resize(partner_.size() + (end - begin), kNoFace);
      const std::size_t base = offsets_.back();
      members.clear();
      for (std::size_t i = begin; i < end; ++i) members.emplace_back(component_of[edges.faces[i]], i);
      std::sort(members.begin(), members.end());
      for (std::size_t i = 0; i < members.size();) {
        std::size_t j = i + 1;
        while (j < members.size() && members[j].first == members[i].first) ++j;
        if (j - i == 2) {
          partner_[base + (members[i].second - begin)] = edges.faces[members[i + 1].second];
          partner_[base + (members[i + 1].second - begin)] = edges.faces[members[i].second];
        }
        i = j;
      }
    });
  }

  // `entry` is the position in the edge-key list of an entry of a long run.
  std::uint32_t partner(std::size_t entry) const {
    const auto it = std::upper_bound(begins_.begin(), begins_.end(), entry) - 1;
    const auto r = static_cast<std::size_t>(it - begins_.begin());
    return partner_[offsets_[r] + (entry - *it)];
  }

 private:
  std::vector<std::size_t> begins_;
  std::vector<std::size_t> offsets_;
  std::vector<std::uint32_t> partner_;
};

// Every directed edge of every face has exactly one other face of the component on its edge,
// running it the other way.
bool component_closed(std::span<const std::uint32_t> faces, std::span<const std::uint32_t> component,
                      const EdgeKeyList& edges, const FaceAdjacency& adjacency,
                      const LongRunPartners& partners) {
  for (const std::uint32_t f : component) {
    const std::uint32_t* c = faces.data() + 3 * std::size_t{f};
    for (int e = 0; e < 3; ++e) {
      const std::uint32_t a = c[e], b = c[(e + 1) % 3];
      std::uint32_t other = adjacency.at(f, e);
      if (other == FaceAdjacency::kBoundary) return false;
      if (other == FaceAdjacency::kCrowded) {
        const std::span<const std::uint32_t> run = edge_faces(edges, a, b);
        const auto at = std::lower_bound(run.begin(), run.end(), f);
        assert(at != run.end() && *at == f);
        other = partners.partner(static_cast<std::size_t>(&*at - edges.faces.data()));
        if (other == kNoFace) return false;
      }
      // Two faces on a manifold edge are in one component by construction.
      if (has_directed_edge(faces.data() + 3 * std::size_t{other}, a, b)) return false;
    }
  }
  return true;
}

// The sign (-1 or 1) of the volume the faces enclose as wound now, or 0 when it is not
// measurable against the component's size (then the area majority decides).
template <class T>
int volume_sign(const Positions<T>& p, std::span<const std::uint32_t> faces,
                std::span<const std::uint32_t> component) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double s = 0.0;
  Vec3 w{0.0, 0.0, 0.0};
  Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  auto extend = [&](const Vec3& q) {
    if (q.x < lo.x) lo.x = q.x;
    if (q.y < lo.y) lo.y = q.y;
    if (q.z < lo.z) lo.z = q.z;
    if (q.x > hi.x) hi.x = q.x;
    if (q.y > hi.y) hi.y = q.y;
    if (q.z > hi.z) hi.z = q.z;
  };
  for (const std::uint32_t f : component) {
    const std::uint32_t* c = faces.data() + 3 * std::size_t{f};
    const Vec3 p0 = p[c[0]], p1 = p[c[1]], p2 = p[c[2]];
    const double n = norm(cross(p1 - p0, p2 - p0));
    s += 3.0 * n;
    w.x = ((w.x + n * p0.x) + n * p1.x) + n * p2.x;
    w.y = ((w.y + n * p0.y) + n * p1.y) + n * p2.y;
    w.z = ((w.z + n * p0.z) + n * p1.z) + n * p2.z;
    extend(p0);
    extend(p1);
    extend(p2);
  }
  const Vec3 centre = s > 0.0 ? Vec3{w.x / s, w.y / s, w.z / s} : lo;
  double v = -0.0;
  for (const std::uint32_t f : component) {
    const std::uint32_t* c = faces.data() + 3 * std::size_t{f};
    const Vec3 p0 = p[c[0]] - centre, p1 = p[c[1]] - centre, p2 = p[c[2]] - centre;
    v += dot(p0, cross(p1, p2));
  }
  const double diagonal = norm(hi - lo);
  if (std::fabs(v) > (diagonal * (s / 3.0)) * 1e-9) return v < 0.0 ? -1 : 1;
  return 0;
}

}  // namespace

template <class T>
std::vector<std::uint8_t> orient_faces(std::span<const T> positions, std::span<std::uint32_t> faces,
                                       const EdgeKeyList& edges,
                                       std::span<const std::uint32_t> face_rank,
                                       bool keep_open_winding, CleanReport& report) {
  const Positions<T> p(positions);
  const std::size_t face_count = faces.size() / 3;
  assert(face_rank.size() >= face_count);
  // Face positions travel as u32 with two reserved markers: a mesh that large (48 GiB of
  // corners) cannot reach here.
  assert(face_count < FaceAdjacency::kCrowded);
  report.non_manifold_edges = non_manifold_edge_count(edges);
  report.closed_components = 0;
  report.open_components = 0;

  FaceComponents lists = build_edge_topology(face_count, edges);
  const std::size_t count = lists.count();
  for (std::size_t k = 0; k < count; ++k) {
    const std::span<std::uint32_t> list = lists[k];
    std::size_t seed = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (face_rank[list[i]] < face_rank[list[seed]]) seed = i;
    }
    std::swap(list[0], list[seed]);
  }
  // Seeds have distinct ranks: the order is fully determined.
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return face_rank[lists[x][0]] < face_rank[lists[y][0]];
  });
  std::vector<std::uint32_t> component_of(face_count);
  for (std::size_t k = 0; k < count; ++k) {
    for (const std::uint32_t f : lists[order[k]]) component_of[f] = static_cast<std::uint32_t>(k);
  }
  const LongRunPartners partners(edges, component_of);
  FaceAdjacency adjacency = build_face_adjacency(faces, edges);

  std::vector<std::uint8_t> visited(face_count, 0), propagated(face_count, 0), flags(face_count, 0);
  std::vector<std::uint32_t> queue(face_count);
  std::vector<std::uint8_t> closed(count, 0);
  std::vector<double> area(count, 0.0);
  for (std::size_t k = 0; k < count; ++k) {
    const std::span<const std::uint32_t> list = lists[order[k]];
    propagate_winding(faces, list, adjacency, face_rank, visited, propagated, queue);

    double flipped_area = 0.0, unflipped_area = 0.0;
    for (const std::uint32_t f : list) {
      const double a = norm(face_normal(p, faces.data() + 3 * std::size_t{f}));
      (propagated[f] ? flipped_area : unflipped_area) += a;
    }
    bool reverse = flipped_area > unflipped_area;  // on a tie the seed's winding stays

    const bool is_closed = component_closed(faces, list, edges, adjacency, partners);
    if (!is_closed) {
      ++report.open_components;
      if (keep_open_winding) {
        for (const std::uint32_t f : list) {
          if (!propagated[f]) continue;
          flip_face(faces.data() + 3 * std::size_t{f});
          propagated[f] = 0;
        }
        reverse = false;
      }
    } else {
      ++report.closed_components;
      const int sign = volume_sign(p, faces, list);
      if (sign != 0) reverse = sign < 0;
    }
    closed[k] = is_closed ? 1 : 0;
    area[k] = unflipped_area + flipped_area;
    for (const std::uint32_t f : list) {
      if (reverse) flip_face(faces.data() + 3 * std::size_t{f});
      flags[f] = static_cast<std::uint8_t>(propagated[f] ^ (reverse ? 1 : 0));
    }
  }

  // Adoption looks only across edges used by three or more faces, and only for open components.
  if (!keep_open_winding && report.open_components > 0 && report.non_manifold_edges > 0) {
    const OrientedComponents oriented{lists, order, component_of, closed, area};
    adopt_open_components(p, faces, edges, face_rank, oriented, flags);
  }
  return flags;
}

template std::vector<std::uint8_t> orient_faces<float>(std::span<const float>, std::span<std::uint32_t>,
                                                       const EdgeKeyList&, std::span<const std::uint32_t>,
                                                       bool, CleanReport&);
template std::vector<std::uint8_t> orient_faces<double>(std::span<const double>, std::span<std::uint32_t>,
                                                        const EdgeKeyList&, std::span<const std::uint32_t>,
                                                        bool, CleanReport&);

}  // namespace om::mesh
