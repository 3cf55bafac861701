/*
 * Builds the edge-key list with a counting sort by each edge's smaller vertex, then orders each
 * vertex's bucket by key. Entries are placed in face order, and each bucket sort keeps equal keys
 * in face order. As a result, the run for one edge lists its faces in ascending order.
 */
#include "mesh/mesh_edge_keys.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "mesh/mesh_geometry.h"

namespace om::mesh {
namespace {

// Buckets at most this long are ordered by insertion sort.
constexpr std::size_t kInsertionSortMax = 20;

}  // namespace

EdgeKeyList face_edge_keys(std::span<const std::uint32_t> faces, std::size_t vertex_count) {
  const std::size_t face_count = faces.size() / 3;
  EdgeKeyList list;
  // Counting sort on the smaller vertex: entries land in their vertex's bucket in face order,
  // so each bucket only needs a stable sort by key.
  std::vector<std::size_t>& starts = list.vertex_starts;
  starts.assign(vertex_count + 1, 0);
  std::size_t total = 0;
  for (std::size_t f = 0; f < face_count; ++f) {
    const std::uint32_t* c = faces.data() + 3 * f;
    // Faces with a repeated corner add no entries, which matches the skip in the placing pass
    // below.
    if (!corners_distinct(c)) continue;
    // Counts go one slot up so that the prefix sum turns starts[v] into the first entry of bucket
    // v.
    ++starts[std::min(c[0], c[1]) + std::size_t{1}];
    ++starts[std::min(c[1], c[2]) + std::size_t{1}];
    ++starts[std::min(c[2], c[0]) + std::size_t{1}];
    total += 3;
  }
  for (std::size_t v = 0; v < vertex_count; ++v) starts[v + 1] += starts[v];
  list.keys.resize(total);
  list.faces.resize(total);
  // Placing advances each start to the next bucket's start; shifted back afterwards.
  for (std::size_t f = 0; f < face_count; ++f) {
    const std::uint32_t* c = faces.data() + 3 * f;
    if (!corners_distinct(c)) continue;
    for (int e = 0; e < 3; ++e) {
      const std::uint32_t a = c[e], b = c[(e + 1) % 3];
      const std::size_t at = starts[std::min(a, b)]++;
      list.keys[at] = edge_key(a, b);
      list.faces[at] = static_cast<std::uint32_t>(f);
    }
  }
  // Example: buckets of 2 and 3 entries give starts 0, 2, 5. Placing leaves 2, 5, 5, and this
  // shift restores 0, 2, 5.
  for (std::size_t v = vertex_count; v > 0; --v) starts[v] = starts[v - 1];
  starts[0] = 0;

  std::vector<std::pair<std::uint64_t, std::uint32_t>> scratch;
  std::size_t longest = 0;
  for (std::size_t v = 0; v < vertex_count; ++v) longest = std::max(longest, starts[v + 1] - starts[v]);
  // Scratch is reserved once for the largest bucket, so the pair sort never reallocates between
  // buckets.
  if (longest > kInsertionSortMax) scratch.reserve(longest);
  std::uint64_t* keys = list.keys.data();
  std::uint32_t* owners = list.faces.data();
  for (std::size_t v = 0; v < vertex_count; ++v) {
    const std::size_t begin = starts[v], end = starts[v + 1];
    if (end - begin <= kInsertionSortMax) {
      for (std::size_t i = begin + 1; i < end; ++i) {
        const std::uint64_t k = keys[i];
        const std::uint32_t f = owners[i];
        std::size_t j = i;
        // The strict comparison keeps equal keys in their face order.
        for (; j > begin && keys[j - 1] > k; --j) {
          keys[j] = keys[j - 1];
          owners[j] = owners[j - 1];
        }
        keys[j] = k;
        owners[j] = f;
      }
    } else {
      scratch.clear();
      for (std::size_t i = begin; i < end; ++i) scratch.emplace_back(keys[i], owners[i]);
      // Sorting the pairs orders them by key then face, the same result the stable insertion sort
      // gives for small buckets.
      std::sort(scratch.begin(), scratch.end());
      for (std::size_t i = begin; i < end; ++i) {
        keys[i] = scratch[i - begin].first;
        owners[i] = scratch[i - begin].second;
      }
    }
  }
  assert(starts[vertex_count] == total);
  return list;
}

}  // namespace om::mesh
