/*
 * Builds a face order that depends only on vertex positions and on each face's corner set and
 * winding. vertex_rank sorts vertices by the bit patterns of their coordinates and gives equal
 * positions one dense rank. rank_faces maps corners to those ranks and keys each face by its
 * sorted corner ranks plus a winding parity. It then sorts the keys and reports each face's sorted
 * position, and whether any two faces share all three ranks.
 */
#include "mesh/face_rank.h"

#include <algorithm>
#include <bit>
#include <tuple>

namespace om::mesh {
namespace {

struct VertexKey {
  std::uint64_t x, y, z;
  std::uint32_t index;
};

struct FaceKey {
  std::uint64_t lo_mid;     // lo << 32 | mid
  std::uint64_t hi_parity;  // hi << 1 | parity
  std::uint32_t face;
};

// Adding 0.0 turns -0.0 into +0.0, so both zeros get one bit pattern and one rank.
std::uint64_t position_bits(double v) { return std::bit_cast<std::uint64_t>(v + 0.0); }

}  // namespace

template <class T>
std::vector<std::uint32_t> vertex_rank(std::span<const T> positions) {
  const std::size_t count = positions.size() / 3;
  std::vector<VertexKey> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    const T* q = positions.data() + 3 * i;
    keys[i] = {position_bits(static_cast<double>(q[0])), position_bits(static_cast<double>(q[1])),
               position_bits(static_cast<double>(q[2])), static_cast<std::uint32_t>(i)};
  }
  // Bit patterns and indices compare as unsigned integers: a total order, NaN or not.
  std::sort(keys.begin(), keys.end(), [](const VertexKey& a, const VertexKey& b) {
    // The order need not be numeric: negative values sort after positive ones. It only has to be
    // the same for any input order.
    return std::tie(a.x, a.y, a.z, a.index) < std::tie(b.x, b.y, b.z, b.index);
  });
  std::vector<std::uint32_t> rank(count);
  std::uint32_t r = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The rank rises only when the position changes, so ranks are dense from 0. The index in the
    // key only settles ties.
    if (i > 0 && (keys[i].x != keys[i - 1].x || keys[i].y != keys[i - 1].y || keys[i].z != keys[i - 1].z)) ++r;
    rank[keys[i].index] = r;
  }
  return rank;
}

template <class T>
FaceOrder rank_faces(std::span<const T> positions, std::span<const std::uint32_t> faces) {
  const std::size_t count = faces.size() / 3;
  std::vector<FaceKey> keys(count);
  {
    // Scoped so that the vertex ranks are freed before the face sort. Each corner must index an
    // existing vertex.
    const std::vector<std::uint32_t> vrank = vertex_rank(positions);
    for (std::size_t f = 0; f < count; ++f) {
      const std::uint32_t* c = faces.data() + 3 * f;
      const std::uint32_t a[3] = {vrank[c[0]], vrank[c[1]], vrank[c[2]]};
      const std::uint32_t lo = std::min({a[0], a[1], a[2]});
      const std::uint32_t hi = std::max({a[0], a[1], a[2]});
      // XOR of all three values, less lo and hi, leaves the middle one, ties included: (5,5,7)
      // gives 5.
      const std::uint32_t mid = a[0] ^ a[1] ^ a[2] ^ lo ^ hi;
      const int first_lo = a[0] == lo ? 0 : a[1] == lo ? 1 : 2;
      // Separates the two windings of one corner set. (3,1,2) has 2 after the lowest rank and gets
      // 1; (3,2,1) gets 0.
      const std::uint64_t parity = a[(first_lo + 1) % 3] == mid ? 1 : 0;
      keys[f] = {std::uint64_t{lo} << 32 | mid, std::uint64_t{hi} << 1 | parity,
                 static_cast<std::uint32_t>(f)};
    }
  }
  std::sort(keys.begin(), keys.end(), [](const FaceKey& a, const FaceKey& b) {
    return std::tie(a.lo_mid, a.hi_parity, a.face) < std::tie(b.lo_mid, b.hi_parity, b.face);
  });
  FaceOrder order;
  order.face_rank.resize(count);
  for (std::size_t p = 0; p < count; ++p) {
    order.face_rank[keys[p].face] = static_cast<std::uint32_t>(p);
    // Equal rank triples sort next to each other whatever their parity. Comparing neighbours with
    // the parity bit shifted off therefore finds every coincident pair.
    if (p > 0 && keys[p].lo_mid == keys[p - 1].lo_mid &&
        keys[p].hi_parity >> 1 == keys[p - 1].hi_parity >> 1) {
      order.coincident = true;
    }
  }
  return order;
}

template std::vector<std::uint32_t> vertex_rank<float>(std::span<const float>);
template std::vector<std::uint32_t> vertex_rank<double>(std::span<const double>);
template FaceOrder rank_faces<float>(std::span<const float>, std::span<const std::uint32_t>);
template FaceOrder rank_faces<double>(std::span<const double>, std::span<const std::uint32_t>);

}  // namespace om::mesh
