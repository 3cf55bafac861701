// Adoption through the angle-sorted search of crowded edges against the plain scan of every run,
// on arbitrary positions and faces. Byte 0 holds flags (raw doubles or a coarse grid; f32; a fan
// on edge 0-1), byte 1 the vertex count; then positions, then corners. Components, their order,
// areas and closed flags come from a generator seeded by the input, since adoption reads them as
// given. Both searches must re-wind the same faces and flag the same ones.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string_view>
#include <vector>

#include "../tests/cpp/mesh/adopt_reference.h"
#include "fuzz_check.h"
#include "mesh/mesh_clean_adopt.h"
#include "mesh/mesh_edge_keys.h"
#include "mesh/mesh_topology.h"

namespace {

using om::fuzz::require;

using om::mesh::FaceComponents;

// Builds a random component layout over the faces, then runs both adoption searches on separate
// copies of the same faces and flags; any difference between their results fails the run.
template <class T>
void compare(const std::vector<T>& positions, const std::vector<std::uint32_t>& faces, std::mt19937_64& rng) {
  const std::size_t face_count = faces.size() / 3;
  // The caller returns on an empty face list, so face_count is at least one and count lies in
  // 1..face_count.
  const std::size_t count = 1 + rng() % face_count;
  std::vector<std::uint32_t> group(face_count);
  for (std::size_t f = 0; f < face_count; ++f) {
    // Faces below count each open their own group, so every group holds at least one face; later
    // faces join a random existing group.
    group[f] = f < count ? static_cast<std::uint32_t>(f) : static_cast<std::uint32_t>(rng() % count);
  }
  FaceComponents lists;
  lists.starts.assign(count + 1, 0);
  // Counting into starts[g + 1] and then prefix-summing gives each group's first slot; e.g. groups
  // {0,1,0} give counts [0,2,1] and starts [0,2,3].
  for (const std::uint32_t g : group) ++lists.starts[g + 1];
  for (std::size_t g = 0; g < count; ++g) lists.starts[g + 1] += lists.starts[g];
  lists.faces.resize(face_count);
  std::vector<std::size_t> next(lists.starts.begin(), lists.starts.end() - 1);
  // next walks each group's slots, so faces land in ascending order within their group.
  for (std::uint32_t f = 0; f < face_count; ++f) lists.faces[next[group[f]]++] = f;
  std::vector<std::uint32_t> order(count), component_of(face_count), rank(face_count);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::shuffle(order.begin(), order.end(), rng);
  for (std::size_t k = 0; k < count; ++k) {
    // component_of maps a face to its group's position in the shuffled order, not to its group
    // number.
    for (const std::uint32_t f : lists[order[k]]) component_of[f] = static_cast<std::uint32_t>(k);
  }
  std::iota(rank.begin(), rank.end(), std::uint32_t{0});
  // rank is a random permutation of the face indices.
  std::shuffle(rank.begin(), rank.end(), rng);
  std::vector<std::uint8_t> closed(count), flags(face_count);
  std::vector<double> area(count);
  // Zero and NaN areas sit beside ordinary values, so ties and unordered comparisons reach both
  // searches.
  const double areas[] = {1.0, 2.0, 0.0, std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t k = 0; k < count; ++k) {
    closed[k] = rng() % 4 == 0;
    area[k] = rng() % 2 ? areas[rng() % 4] : static_cast<double>(rng() % 1000) / 7.0;
  }
  for (auto& f : flags) f = static_cast<std::uint8_t>(rng() % 2);

  const om::mesh::EdgeKeyList edges = om::mesh::face_edge_keys(faces, positions.size() / 3);
  const om::mesh::OrientedComponents oriented{lists, order, component_of, closed, area};
  const om::mesh::Positions<T> p(positions);
  // Both searches take faces and flags as writable spans, so each gets its own copy from the same
  // starting values.
  std::vector<std::uint32_t> scanned = faces, sorted = faces;
  std::vector<std::uint8_t> scanned_flags = flags, sorted_flags = flags;
  om::mesh::testing::adopt_open_components_by_scan(p, std::span(scanned), edges, rank, oriented, scanned_flags);
  om::mesh::adopt_open_components(p, std::span(sorted), edges, rank, oriented, sorted_flags, 3);
  require(scanned == sorted && scanned_flags == sorted_flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 600) return 0;  // the plain scan is quadratic in a fan
  // Seeding from a hash of the whole input makes the generated layout repeat whenever the same
  // input repeats.
  std::mt19937_64 rng(std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), size)));
  const std::uint8_t mode = data[0];
  const bool raw = mode & 1, narrow = mode & 2, fan = mode & 4;
  // Gives 3 to 42 vertices.
  const std::size_t vertices = 3 + data[1] % 40;
  data += 2;
  size -= 2;
  std::vector<double> positions;
  const std::size_t width = raw ? 8 : 1;
  while (positions.size() < 3 * vertices && size >= width) {
    double v;
    if (raw) {
      std::memcpy(&v, data, 8);
    } else {
      // The coarse grid maps each byte to a multiple of 0.25 in [-32, 31.75], so coordinates often
      // coincide.
      v = static_cast<std::int8_t>(data[0]) / 4.0;
    }
    positions.push_back(v);
    data += width;
    size -= width;
  }
  const std::size_t n = positions.size() / 3;
  // At least three vertices keep n - 2 nonzero for the fan's modulus.
  if (n < 3) return 0;
  // Drops a trailing partial vertex when the bytes ran out partway through one.
  positions.resize(3 * n);
  std::vector<std::uint32_t> faces;
  if (fan) {
    for (std::size_t i = 0; i < size; ++i) {
      // x lies in 2..n-1, so a fan face never repeats vertex 0 or 1; the byte's high bit picks its
      // winding on edge 0-1.
      const std::uint32_t x = 2 + data[i] % static_cast<std::uint32_t>(n - 2);
      if (data[i] & 0x80) {
        faces.insert(faces.end(), {0, 1, x});
      } else {
        faces.insert(faces.end(), {x, 1, 0});
      }
    }
  } else {
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
      // Plain faces take bytes three at a time modulo n and may repeat corners; leftover bytes are
      // dropped.
      for (int k = 0; k < 3; ++k) faces.push_back(data[i + k] % static_cast<std::uint32_t>(n));
    }
  }
  if (faces.empty()) return 0;
  if (narrow) {
    // Narrow mode converts the positions to float before the comparison.
    compare(std::vector<float>(positions.begin(), positions.end()), faces, rng);
  } else {
    compare(positions, faces, rng);
  }
  return 0;
}
