/*
 * Merges vertices whose three coordinates match bit for bit, with either sign of zero counting as
 * one, and points face corners at the merged vertices. weld_positions probes an open-addressing
 * table that holds, for each distinct point, the index of its first vertex, and numbers points in
 * order of first appearance. A second pass copies those first vertices out and rewrites the faces.
 * The rewrite indexes the remap unchecked, so check_mesh_indices must pass first, as weld_vertices
 * does.
 */
#include "mesh/mesh_weld.h"

#include <bit>
#include <cassert>
#include <cmath>

namespace om::mesh {
namespace {

constexpr std::uint64_t kMix = 0x517cc1b727220a95ULL;
// Marks a free slot; with the vertex cap checked first, every stored index stays below it.
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
constexpr std::uint64_t kMaxVertices = 0xFFFFFFFEu;

// Zero of either sign is one point; every other value keys by its own bits.
std::uint64_t coordinate_key(float v) { return v == 0.0f ? 0 : std::bit_cast<std::uint32_t>(v); }
std::uint64_t coordinate_key(double v) { return v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v); }

template <class T>
bool same_point(const T* a, const T* b) {
  return coordinate_key(a[0]) == coordinate_key(b[0]) && coordinate_key(a[1]) == coordinate_key(b[1]) &&
         coordinate_key(a[2]) == coordinate_key(b[2]);
}

}  // namespace

Status<MeshCleanError> check_mesh_indices(std::span<const std::uint32_t> faces,
                                          std::uint64_t vertex_count) {
  for (const std::uint32_t c : faces) {
    if (c >= vertex_count) return fail(MeshCleanError::index_out_of_range(c, vertex_count));
  }
  if (vertex_count > kMaxVertices) return fail(MeshCleanError::too_many_vertices(vertex_count));
  return Ok{};
}

template <class T>
Result<std::optional<std::vector<T>>, MeshCleanError> weld_positions(
    std::span<const T> positions, std::span<std::uint32_t> faces) {
  const std::size_t count = positions.size() / 3;
  const T* p = positions.data();
  // The table never gets more than half full, so probes stay short.
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * count) ++bits;
  // Example: 100 vertices need 200 slots, so bits is 8, mask is 255, and shift 56 takes the hash's
  // top 8 bits as the slot.
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  const unsigned shift = 64 - bits;
  std::vector<std::uint32_t> table(mask + 1, kEmpty);
  std::vector<std::uint32_t> remap(count);
  auto slot_of = [&](const T* q) {
    std::uint64_t h = coordinate_key(q[0]) * kMix;
    h = (std::rotl(h, 5) ^ coordinate_key(q[1])) * kMix;
    h = (std::rotl(h, 5) ^ coordinate_key(q[2])) * kMix;
    return static_cast<std::size_t>((h ^ (h >> 29)) >> shift);
  };
  // Table slots are hit at random: ask for the one a few vertices ahead while probing this one.
  constexpr std::size_t kAhead = 16;
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const T* q = p + 3 * i;
    if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2])) {
      return fail(MeshCleanError::non_finite_vertex(i));
    }
    if (i + kAhead < count) __builtin_prefetch(table.data() + slot_of(q + 3 * kAhead));
    std::size_t slot = slot_of(q);
    for (;;) {
      const std::uint32_t j = table[slot];
      if (j == kEmpty) {
        table[slot] = static_cast<std::uint32_t>(i);
        remap[i] = next++;
        break;
      }
      if (same_point(p + std::size_t{j} * 3, q)) {
        remap[i] = remap[j];
        break;
      }
      // Linear probing; slots outnumber vertices at least twofold, so a free one is always found.
      slot = (slot + 1) & mask;
    }
  }
  // Nothing merged: the faces stay untouched.
  if (next == count) return std::optional<std::vector<T>>{};
  table = {};

  std::vector<T> welded;
  welded.reserve(std::size_t{next} * 3);
  for (std::size_t i = 0; i < count; ++i) {
    // Indices are handed out in increasing order at first occurrences, so vertex i is a first
    // occurrence exactly when its index equals the count copied so far; remap {0,1,0,2} copies
    // vertices 0, 1 and 3.
    if (remap[i] == welded.size() / 3) welded.insert(welded.end(), p + 3 * i, p + 3 * i + 3);
  }
  assert(welded.size() == std::size_t{next} * 3);
  // Reached only after every vertex passed the finite check, so a failure never leaves the faces
  // half rewritten.
  for (std::uint32_t& c : faces) c = remap[c];
  return std::optional<std::vector<T>>(std::move(welded));
}

template Result<std::optional<std::vector<float>>, MeshCleanError> weld_positions<float>(
    std::span<const float>, std::span<std::uint32_t>);
template Result<std::optional<std::vector<double>>, MeshCleanError> weld_positions<double>(
    std::span<const double>, std::span<std::uint32_t>);

Result<std::optional<std::vector<double>>, MeshCleanError> weld_vertices(
    std::span<const double> positions, std::span<std::uint32_t> faces) {
  if (auto checked = check_mesh_indices(faces, positions.size() / 3); !checked) {
    return fail(std::move(checked).error());
  }
  return weld_positions<double>(positions, faces);
}

}  // namespace om::mesh
