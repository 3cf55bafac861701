#include "mesh/mesh_clean_adopt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "adopt_reference.h"
#include "mesh/mesh_edge_keys.h"
#include "mesh/mesh_topology.h"

namespace om::mesh {
namespace {

using Faces = std::vector<std::uint32_t>;
using Flags = std::vector<std::uint8_t>;

// Faces crowding a few edges, the off-edge corners at angles that meet the plane test, miss it
// by a hair, or are slivers, huge or tiny; plus scattered faces, repeated corners and duplicates.
// Components, their order, areas (ties and NaN) and closed flags are drawn freely: adoption reads
// them as given, so arbitrary ones test the search harder than consistent ones would.
struct Case {
  std::vector<double> positions;
  Faces faces;
  FaceComponents lists;
  std::vector<std::uint32_t> order, component_of;
  std::vector<std::uint8_t> closed;
  std::vector<double> area;
  Flags flags;
};

Vec3 unit(Vec3 v) {
  const double n = norm(v);
  return {v.x / n, v.y / n, v.z / n};
}

Case draw(std::mt19937_64& rng, std::size_t crowd) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const auto pick = [&rng](std::size_t n) { return static_cast<std::uint32_t>(rng() % n); };
  Case c;
  const auto add = [&c](Vec3 p) {
    c.positions.insert(c.positions.end(), {p.x, p.y, p.z});
    return static_cast<std::uint32_t>(c.positions.size() / 3 - 1);
  };
  // Scales near 1e-35 and 1e35 put off-edge vectors on both sides of the loose magnitudes; at
  // 1e-70 the plane test's squares underflow and it passes on the sign of the dot product alone.
  const double scale = std::array{1.0, 1e-3, 1e6, 1e-150, 1e150, 0.8e-70, 1.2e70, 1e-35, 1e35}[rng() % 9];
  const int edges = 1 + static_cast<int>(rng() % 3);
  for (int k = 0; k < edges; ++k) {
    const bool axis = rng() % 2;
    // An edge too short to give a frame of its own, its faces reaching far: every vector is then
    // sorted around a world axis.
    const bool frameless = rng() % 6 == 0;
    const Vec3 h = frameless ? Vec3{} : Vec3{u(rng) * scale, u(rng) * scale, u(rng) * scale};
    Vec3 d = axis ? Vec3{scale, 0, 0} : Vec3{u(rng) * scale, u(rng) * scale, u(rng) * scale};
    if (frameless) d = {d.x * 1e-75, d.y * 1e-75, d.z * 1e-75};
    const std::uint32_t hv = add(h), mv = add({h.x + d.x, h.y + d.y, h.z + d.z});
    const Vec3 e = unit(d);
    const Vec3 b1 = unit(cross(e, std::fabs(e.x) < 0.5 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
    const Vec3 b2 = cross(e, b1);
    const double limit = std::asin(1e-4);
    for (std::size_t i = 0; i < crowd; ++i) {
      double angle;
      switch (rng() % 6) {
        case 0: angle = 0.0; break;
        case 1: angle = std::numbers::pi; break;
        case 2: angle = std::numbers::pi + (rng() % 2 ? 1 : -1) * limit * (1.0 + 1e-7 * u(rng)); break;
        case 3: angle = (rng() % 2 ? 0.0 : std::numbers::pi) + 1e-4 * u(rng); break;
        default: angle = std::numbers::pi * u(rng); break;
      }
      double radius = scale * (0.25 + std::fabs(u(rng)));
      if (rng() % 16 == 0) radius *= 1e-15;  // a sliver: the corner almost on the edge line
      if (frameless) radius *= 1e10;
      const double t = frameless ? 0.0 : u(rng);
      const Vec3 q{h.x + t * d.x + radius * (std::cos(angle) * b1.x + std::sin(angle) * b2.x),
                   h.y + t * d.y + radius * (std::cos(angle) * b1.y + std::sin(angle) * b2.y),
                   h.z + t * d.z + radius * (std::cos(angle) * b1.z + std::sin(angle) * b2.z)};
      const std::uint32_t x = rng() % 8 == 0 && c.positions.size() > 6 ? pick(c.positions.size() / 3) : add(q);
      if (x == hv || x == mv) continue;
      if (rng() % 2) {
        c.faces.insert(c.faces.end(), {hv, mv, x});
      } else {
        c.faces.insert(c.faces.end(), {x, mv, hv});
      }
    }
  }
  const std::size_t vertices = c.positions.size() / 3;
  for (std::size_t i = rng() % 12; i > 0; --i) {
    const std::uint32_t a = pick(vertices), b = pick(vertices), d = pick(vertices);
    if (rng() % 6 == 0 || (a != b && b != d && a != d)) c.faces.insert(c.faces.end(), {a, b, d});
  }
  for (std::size_t i = rng() % 3; i > 0 && !c.faces.empty(); --i) {
    const std::size_t f = 3 * (rng() % (c.faces.size() / 3));
    const std::uint32_t a = c.faces[f], b = c.faces[f + 1], d = c.faces[f + 2];
    c.faces.insert(c.faces.end(), {a, b, d});
  }

  const std::size_t face_count = c.faces.size() / 3;
  const std::size_t count = 1 + rng() % face_count;
  std::vector<std::uint32_t> group(face_count);
  for (std::size_t f = 0; f < face_count; ++f) group[f] = f < count ? static_cast<std::uint32_t>(f) : pick(count);
  c.lists.starts.assign(count + 1, 0);
  for (const std::uint32_t g : group) ++c.lists.starts[g + 1];
  for (std::size_t g = 0; g < count; ++g) c.lists.starts[g + 1] += c.lists.starts[g];
  c.lists.faces.resize(face_count);
  std::vector<std::size_t> next(c.lists.starts.begin(), c.lists.starts.end() - 1);
  for (std::uint32_t f = 0; f < face_count; ++f) c.lists.faces[next[group[f]]++] = f;
  c.order.resize(count);
  std::iota(c.order.begin(), c.order.end(), std::uint32_t{0});
  std::shuffle(c.order.begin(), c.order.end(), rng);
  c.component_of.resize(face_count);
  for (std::size_t k = 0; k < count; ++k) {
    for (const std::uint32_t f : c.lists[c.order[k]]) c.component_of[f] = static_cast<std::uint32_t>(k);
  }
  const double areas[] = {1.0, 2.0, 2.0, 0.5, 0.0, std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t k = 0; k < count; ++k) {
    c.closed.push_back(rng() % 4 == 0);
    c.area.push_back(rng() % 3 ? areas[rng() % 6] : std::fabs(u(rng)));
  }
  for (std::size_t f = 0; f < face_count; ++f) c.flags.push_back(static_cast<std::uint8_t>(rng() % 2));
  return c;
}

template <class T>
std::pair<Faces, Flags> adopted(const Case& c, const std::vector<T>& positions, int how) {
  Faces faces = c.faces;
  Flags flags = c.flags;
  const EdgeKeyList edges = face_edge_keys(faces, positions.size() / 3);
  std::vector<std::uint32_t> rank(faces.size() / 3);
  std::iota(rank.begin(), rank.end(), std::uint32_t{0});
  std::shuffle(rank.begin(), rank.end(), std::mt19937_64(faces.size()));
  const OrientedComponents oriented{c.lists, c.order, c.component_of, c.closed, c.area};
  const Positions<T> p(positions);
  if (how == 0) {
    testing::adopt_open_components_by_scan(p, std::span(faces), edges, rank, oriented, flags);
  } else {
    adopt_open_components(p, std::span(faces), edges, rank, oriented, flags, how == 1 ? 3 : kFanFrom);
  }
  return {std::move(faces), std::move(flags)};
}

TEST(Adopt, SortedSearchMatchesTheScanOnRandomCrowds) {
  std::mt19937_64 rng(11);
  std::size_t adopting = 0;
  for (int round = 0; round < 3000; ++round) {
    const Case c = draw(rng, round % 5 == 0 ? 60 : 3 + rng() % 12);
    const auto reference = adopted<double>(c, c.positions, 0);
    ASSERT_EQ(adopted<double>(c, c.positions, 1), reference) << "round " << round;
    ASSERT_EQ(adopted<double>(c, c.positions, 2), reference) << "round " << round;
    adopting += reference.second != c.flags;
    const std::vector<float> narrow(c.positions.begin(), c.positions.end());
    ASSERT_EQ(adopted<float>(c, narrow, 1), adopted<float>(c, narrow, 0)) << "round " << round;
  }
  EXPECT_GT(adopting, 300u);  // the cases exercise adoption, not only its refusals
}

// 40,000 open triangles on one edge, each its own component and of its own size: half lie in
// one plane through the edge (alternately on either side), half are scattered at angles away
// from that plane. An in-plane triangle takes the winding of the largest triangle across the
// edge when that one is larger, and keeps its own otherwise: a greedy walk from the largest down
// predicts every in-plane winding without any search.
TEST(Adopt, CrowdedEdgeFollowsTheLargerFaceAcross) {
  constexpr std::uint32_t k = 40000;
  std::vector<double> p = {0, 0, 0, 1, 0, 0};
  Faces faces;
  std::mt19937_64 rng(3);
  for (std::uint32_t i = 0; i < k; ++i) {
    const double radius = 1.0 + i;
    double angle = i % 4 == 1 ? std::numbers::pi : 0.0;
    if (i % 4 >= 2) angle = 0.02 + std::fmod(i * 0.618, std::numbers::pi - 0.04) + (i % 4 == 3 ? std::numbers::pi : 0.0);
    p.insert(p.end(), {0.5, i % 4 < 2 ? (i % 4 == 0 ? radius : -radius) : radius * std::cos(angle),
                       i % 4 < 2 ? 0.0 : radius * std::sin(angle)});
    if (rng() % 2) {
      faces.insert(faces.end(), {0, 1, i + 2});
    } else {
      faces.insert(faces.end(), {1, 0, i + 2});
    }
  }
  FaceComponents lists;
  for (std::uint32_t f = 0; f <= k; ++f) lists.starts.push_back(f);
  lists.faces.resize(k);
  std::vector<std::uint32_t> identity(k);
  std::iota(identity.begin(), identity.end(), std::uint32_t{0});
  lists.faces = identity;
  std::vector<double> area(k);
  for (std::uint32_t f = 0; f < k; ++f) area[f] = norm(face_normal(Positions<double>(p), faces.data() + 3 * f));
  const std::vector<std::uint8_t> closed(k, 0);
  Flags flags(k, 0);
  const EdgeKeyList edges = face_edge_keys(faces, p.size() / 3);
  const Faces before = faces;
  adopt_open_components(Positions<double>(p), std::span(faces), edges, identity,
                        OrientedComponents{lists, identity, identity, closed, area}, flags);

  const auto forward = [](const Faces& f, std::uint32_t i) { return has_directed_edge(f.data() + 3 * std::size_t{i}, 0, 1); };
  int largest[2] = {-1, -1};  // per side, the largest in-plane triangle met so far
  bool largest_forward[2] = {false, false};
  std::size_t flipped = 0;
  for (std::uint32_t i = k; i-- > 0;) {
    if (i % 4 >= 2) continue;
    const int side = static_cast<int>(i % 4), across = 1 - side;
    const bool want = largest[across] >= 0 ? !largest_forward[across] : forward(before, i);
    ASSERT_EQ(forward(faces, i), want) << i;
    ASSERT_EQ(flags[i], forward(faces, i) != forward(before, i)) << i;
    flipped += flags[i];
    if (largest[side] < 0) {
      largest[side] = static_cast<int>(i);
      largest_forward[side] = want;
    }
  }
  EXPECT_GT(flipped, k / 8);
}

}  // namespace
}  // namespace om::mesh
