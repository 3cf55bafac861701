/*
 * Merges terrain entries into one mesh. Each entry's mesh digest is computed first, and the
 * entries are ordered by digest, then by coordinate bit patterns, then by indices. Their
 * coordinates and indices are then concatenated in that order, with each index shifted by the
 * number of vertices already placed. The order depends only on content, so any permutation of the
 * same entries yields the same mesh. Every refusal (no entries, a digest failure, a size overflow,
 * an index past u32) comes back as a not-hashable wire error.
 */
#include "hash/terrain_merge.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>

#include "core/message.h"
#include "hash/content_hash.h"

namespace om::hash {
namespace {

WireError merge_refusal(std::string text) { return WireError::not_hashable(std::move(text)); }

// Element by element, a prefix first; coordinates compare as their 64-bit patterns.
template <class T, class Key>
int compare_lists(std::span<const T> a, std::span<const T> b, Key key) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = key(a[i]), y = key(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // A list that is a prefix of the other sorts first: [1,2] comes before [1,2,0].
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

Result<TerrainMesh, WireError> merge_terrain_entries(std::span<const TerrainEntry> entries) {
  if (entries.empty()) {
    return fail(merge_refusal(
        "merge_terrain_mesh: no entries \xE2\x80\x94 represent a terrain-less scene as absence"));
  }
  std::vector<Digest> leaves;
  leaves.reserve(entries.size());
  for (const TerrainEntry& e : entries) {
    auto leaf = entity_mesh_digest(e.coordinates, e.indices);
    // The first entry whose digest fails ends the merge with that error, and no mesh is built.
    if (!leaf) return fail(std::move(leaf).error());
    leaves.push_back(leaf.value());
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Leaf bytes order exactly as their hex texts do.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // The digest decides first. Coordinates and indices only break ties between equal digests, so
    // fully equal entries are interchangeable in the output.
    if (leaves[a] != leaves[b]) return leaves[a] < leaves[b];
    const int c = compare_lists(entries[a].coordinates, entries[b].coordinates,
                                [](double v) { return std::bit_cast<std::uint64_t>(v); });
    if (c != 0) return c < 0;
    return compare_lists(entries[a].indices, entries[b].indices, [](std::uint32_t v) { return v; }) < 0;
  });

  // The totals are checked against overflow before they are summed, so the reservations below
  // match the final sizes exactly.
  std::size_t total_coordinates = 0, total_indices = 0;
  for (const TerrainEntry& e : entries) {
    if (total_coordinates > std::numeric_limits<std::size_t>::max() - e.coordinates.size())
      return fail(merge_refusal("merge_terrain_mesh: coordinates length overflow"));
    if (total_indices > std::numeric_limits<std::size_t>::max() - e.indices.size())
      return fail(merge_refusal("merge_terrain_mesh: indices length overflow"));
    total_coordinates += e.coordinates.size();
    total_indices += e.indices.size();
  }
  TerrainMesh merged;
  merged.coordinates.reserve(total_coordinates);
  merged.indices.reserve(total_indices);
  for (std::size_t k : order) {
    const TerrainEntry& e = entries[k];
    // Three coordinates make one vertex. After entries of 9 and 6 coordinates the offset is 5, so
    // index 0 of the next entry becomes 5.
    const std::uint64_t offset = merged.coordinates.size() / 3;
    if (offset > std::numeric_limits<std::uint32_t>::max()) {
      return fail(merge_refusal(
          format_message("merge_terrain_mesh: {0} merged vertices exceed u32", {offset})));
    }
    merged.coordinates.insert(merged.coordinates.end(), e.coordinates.begin(), e.coordinates.end());
    for (std::uint32_t i : e.indices) {
      // The sum is taken in 64 bits so the test sees the true value: index 4294967290 plus offset
      // 10 is 4294967300 and is refused rather than wrapping to 4.
      const std::uint64_t rebased = std::uint64_t{i} + offset;
      if (rebased > std::numeric_limits<std::uint32_t>::max()) {
        return fail(merge_refusal(format_message(
            "merge_terrain_mesh: index {0} + offset {1} overflows u32", {std::uint64_t{i}, offset})));
      }
      merged.indices.push_back(static_cast<std::uint32_t>(rebased));
    }
  }
  return merged;
}

}  // namespace om::hash
