/*
 * Derives edge topology from the sorted edge-key list. edge_faces looks up one edge's run inside
 * its smaller vertex's bucket. build_edge_topology unions faces across two-face runs into
 * components. build_face_adjacency records, for each directed edge slot, the other face of a
 * two-face run or a marker. Faces with repeated corners have no entries, so they stay single-face
 * components with boundary slots.
 */
#include "mesh/mesh_topology.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace om::mesh {

std::span<const std::uint32_t> edge_faces(const EdgeKeyList& list, std::uint32_t a,
                                          std::uint32_t b) {
  const std::uint32_t lo = std::min(a, b);
  // A smaller vertex outside the bucket table has no entries, so the run is empty.
  if (std::size_t{lo} + 1 >= list.vertex_starts.size()) return {};
  const std::uint64_t key = edge_key(a, b);
  const auto keys_begin = list.keys.begin();
  const auto first = std::lower_bound(keys_begin + static_cast<std::ptrdiff_t>(list.vertex_starts[lo]),
                                      keys_begin + static_cast<std::ptrdiff_t>(list.vertex_starts[lo + 1]), key);
  auto last = first;
  const auto bucket_end = keys_begin + static_cast<std::ptrdiff_t>(list.vertex_starts[lo + 1]);
  // Runs are almost always one or two long: step before searching.
  while (last != bucket_end && *last == key && last - first < 8) ++last;
  if (last != bucket_end && *last == key) last = std::upper_bound(last, bucket_end, key);
  const auto offset = static_cast<std::size_t>(first - keys_begin);
  assert(offset + static_cast<std::size_t>(last - first) <= list.faces.size());
  // The run's faces are contiguous and ascending because the list is sorted by key then face.
  return {list.faces.data() + offset, static_cast<std::size_t>(last - first)};
}

std::uint64_t non_manifold_edge_count(const EdgeKeyList& list) {
  std::uint64_t count = 0;
  for_each_edge_run(list, [&](std::size_t begin, std::size_t end) { count += end - begin > 2; });
  return count;
}

FaceComponents build_edge_topology(std::size_t face_count, const EdgeKeyList& list) {
  std::vector<std::uint32_t> parent(face_count);
  std::iota(parent.begin(), parent.end(), std::uint32_t{0});
  auto find = [&parent](std::uint32_t x) {
    std::uint32_t root = x;
    while (parent[root] != root) root = parent[root];
    while (parent[x] != root) {
      const std::uint32_t up = parent[x];
      parent[x] = root;
      x = up;
    }
    return root;
  };
  for_each_edge_run(list, [&](std::size_t begin, std::size_t end) {
    // Only manifold edges link faces; runs of one face, or of three or more, join nothing.
    if (end - begin != 2) return;
    const std::uint32_t rp = find(list.faces[begin]);
    const std::uint32_t rq = find(list.faces[begin + 1]);
    if (rp != rq) parent[rp] = rq;
  });

  // Numbering roots in order of their smallest face orders the components as required.
  constexpr std::uint32_t kUnseen = 0xFFFFFFFFu;
  std::vector<std::uint32_t> component_of_root(face_count, kUnseen);
  FaceComponents out;
  std::size_t roots = 0;
  // These finds also compress every path, so afterwards each parent entry is a root; the count
  // only sizes starts.
  for (std::size_t i = 0; i < face_count; ++i) roots += find(static_cast<std::uint32_t>(i)) == i;
  out.starts.reserve(roots + 1);
  out.starts.push_back(0);
  std::uint32_t components = 0;
  // Every face now points straight at its root; the entry is reused for the component id.
  for (std::size_t i = 0; i < face_count; ++i) {
    // Roots get ids in the order of the first face that reaches them, which is each component's
    // smallest face. parent[i] is then overwritten with the id, while later faces still hold their
    // untouched root entries.
    std::uint32_t& id = component_of_root[parent[i]];
    if (id == kUnseen) {
      id = components++;
      out.starts.push_back(0);
    }
    ++out.starts[id + std::size_t{1}];
    parent[i] = id;
  }
  for (std::size_t k = 0; k < components; ++k) out.starts[k + 1] += out.starts[k];
  out.faces.resize(face_count);
  // A second counting sort places faces in ascending order, so each component's list is ascending.
  std::vector<std::size_t> cursor(out.starts.begin(), out.starts.end() - 1);
  for (std::size_t i = 0; i < face_count; ++i) {
    out.faces[cursor[parent[i]]++] = static_cast<std::uint32_t>(i);
  }
  return out;
}

FaceAdjacency build_face_adjacency(std::span<const std::uint32_t> faces, const EdgeKeyList& list) {
  FaceAdjacency adjacency;
  adjacency.across.assign(faces.size(), FaceAdjacency::kBoundary);
  auto slot_of = [&](std::uint32_t f, std::uint64_t key) {
    const std::uint32_t* c = faces.data() + 3 * std::size_t{f};
    // Compares undirected keys, so the slot is found whatever the face's current winding; any key
    // that matches neither of the first two edges falls to edge 2.
    const std::size_t e = edge_key(c[0], c[1]) == key ? 0 : edge_key(c[1], c[2]) == key ? 1 : 2;
    return 3 * std::size_t{f} + e;
  };
  for_each_edge_run(list, [&](std::size_t begin, std::size_t end) {
    const std::uint64_t key = list.keys[begin];
    // One-face runs leave kBoundary in place. A face never appears twice in one run, since its
    // three distinct corners give three distinct keys.
    if (end - begin == 2) {
      const std::uint32_t p = list.faces[begin], q = list.faces[begin + 1];
      adjacency.across[slot_of(p, key)] = q;
      adjacency.across[slot_of(q, key)] = p;
    } else if (end - begin > 2) {
      for (std::size_t i = begin; i < end; ++i) {
        adjacency.across[slot_of(list.faces[i], key)] = FaceAdjacency::kCrowded;
      }
    }
  });
  return adjacency;
}

}  // namespace om::mesh
