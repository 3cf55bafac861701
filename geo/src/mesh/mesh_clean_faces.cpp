/*
 * Removes faces from flat corner-triple lists in place, keeping survivors in order. clean_faces
 * drops degenerate faces and repeats, and drop_reoriented_duplicates drops whichever of two equal
 * faces was flipped. Both find repeats through FaceKeyTable, which stores face positions and
 * compares a probe's key with canonical_face of the stored face. Every lookup therefore reads the
 * face list it is given, and that list must hold each stored face at its stored position.
 */
#include "mesh/mesh_clean_faces.h"

#include <bit>
#include <cassert>

#include "mesh/mesh_geometry.h"

namespace om::mesh {
namespace {

// Marks an unused slot, so it cannot also serve as a stored face position.
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

// An open-addressing set of face positions keyed by their canonical form, sized once for every
// face it can receive (never more than half full).
class FaceKeyTable {
 public:
  // Example: capacity 10 needs at least 20 slots, so bits becomes 5 and the table has 32; 16 slots
  // is the floor, even for capacity 0.
  explicit FaceKeyTable(std::size_t capacity) {
    unsigned bits = 4;
    while ((std::size_t{1} << bits) < 2 * capacity) ++bits;
    // find takes the top bits of the 64-bit hash as the home slot, and the mask wraps linear
    // probing around the end.
    shift_ = 64 - bits;
    mask_ = (std::size_t{1} << bits) - 1;
    slots_.assign(mask_ + 1, kEmpty);
  }

  // The slot holding a face with this key, or the empty slot where it belongs.
  std::uint32_t& find(const std::array<std::uint32_t, 3>& key, const std::uint32_t* faces) {
    std::uint64_t h = (std::uint64_t{key[0]} << 32 | key[1]) * 0x9E3779B97F4A7C15ULL;
    h = (std::rotl(h, 23) ^ key[2]) * 0xC2B2AE3D27D4EB4FULL;
    std::size_t slot = static_cast<std::size_t>(h >> shift_);
    for (;;) {
      std::uint32_t& s = slots_[slot];
      // Probing stops at the first empty slot, which the half-full bound guarantees exists; the
      // caller inserts by writing a position into the returned reference.
      if (s == kEmpty || canonical_face(faces + std::size_t{s} * 3) == key) return s;
      slot = (slot + 1) & mask_;
    }
  }

 private:
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
};

template <class T>
bool zero_area(const Positions<T>& p, const std::uint32_t* c) {
  const Vec3 n = face_normal(p, c);
  // Exact comparison: only a cross product that is exactly zero in f64 counts, so near-flat
  // slivers stay.
  return n.x == 0.0 && n.y == 0.0 && n.z == 0.0;
}

template <class V>
void erase_marked(std::vector<V>& items, const std::vector<std::uint8_t>& dropped, std::size_t width) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    if (dropped[i]) continue;
    for (std::size_t k = 0; k < width; ++k) items[out * width + k] = items[i * width + k];
    ++out;
  }
  items.resize(out * width);
}

}  // namespace

template <class T>
void clean_faces(std::span<const T> positions, std::vector<std::uint32_t>& faces,
                 CleanReport& report) {
  const Positions<T> p(positions);
  const std::size_t count = faces.size() / 3;
  FaceKeyTable seen(count);
  std::uint32_t* f = faces.data();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c[3] = {f[3 * i], f[3 * i + 1], f[3 * i + 2]};
    // Degenerate faces are rejected before the lookup, so they never enter the table and never
    // count as duplicates.
    if (!corners_distinct(c) || zero_area(p, c)) {
      ++report.degenerate_faces_removed;
      continue;
    }
    // Kept faces move down only, so a stored position always holds its face.
    std::uint32_t& slot = seen.find(canonical_face(c), f);
    // Only the same corners in the same cyclic order match, so a copy with the opposite winding is
    // kept; the first occurrence is the one that stays.
    if (slot != kEmpty) {
      ++report.duplicate_faces_removed;
      continue;
    }
    slot = static_cast<std::uint32_t>(kept);
    // kept never exceeds i, and face i is already copied into c, so this write never overwrites a
    // face still to be read.
    f[3 * kept] = c[0];
    f[3 * kept + 1] = c[1];
    f[3 * kept + 2] = c[2];
    ++kept;
  }
  faces.resize(kept * 3);
}

template void clean_faces<float>(std::span<const float>, std::vector<std::uint32_t>&, CleanReport&);
template void clean_faces<double>(std::span<const double>, std::vector<std::uint32_t>&, CleanReport&);

std::size_t drop_reoriented_duplicates(std::vector<std::uint32_t>& faces,
                                       std::vector<std::uint32_t>& face_rank,
                                       std::vector<std::uint8_t>& flags) {
  const std::size_t count = faces.size() / 3;
  assert(face_rank.size() == count && flags.size() == count);
  FaceKeyTable holder(count);
  std::vector<std::uint8_t> dropped(count, 0);
  std::size_t removed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // No face moves during this loop, so stored positions index the original list directly.
    std::uint32_t& slot = holder.find(canonical_face(faces.data() + 3 * i), faces.data());
    if (slot == kEmpty) {
      slot = static_cast<std::uint32_t>(i);
    } else if (flags[slot] == 1 && flags[i] == 0) {
      dropped[slot] = 1;
      slot = static_cast<std::uint32_t>(i);
      ++removed;
    } else {
      dropped[i] = 1;
      ++removed;
    }
  }
  // When nothing is removed, all three vectors are left untouched.
  if (removed == 0) return 0;
  erase_marked(faces, dropped, 3);
  erase_marked(face_rank, dropped, 1);
  erase_marked(flags, dropped, 1);
  return removed;
}

}  // namespace om::mesh
