#pragma once
// The face passes of mesh cleaning. Faces are flat u32 corner triples into welded positions;
// passes remove faces in place and keep the survivors in order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/clean_report.h"

namespace om::mesh {

// The face rotated so its smallest corner comes first, cyclic order kept: two faces share it
// exactly when they have the same corners in the same cyclic order.
inline std::array<std::uint32_t, 3> canonical_face(const std::uint32_t* c) {
  if (c[0] <= c[1] && c[0] <= c[2]) return {c[0], c[1], c[2]};
  if (c[1] <= c[2]) return {c[1], c[2], c[0]};
  return {c[2], c[0], c[1]};
}

// Drops faces with a repeated corner or an exactly zero cross product (degenerate), then
// repeats of an earlier kept face (duplicates), counting both in the report.
template <class T>
void clean_faces(std::span<const T> positions, std::vector<std::uint32_t>& faces,
                 CleanReport& report);

// After an orientation run: of two faces that have become equal, drops the one whose winding
// was flipped from the authored one (the later one when that does not decide). Removes the same
// positions from faces, face_rank and flags; returns how many.
std::size_t drop_reoriented_duplicates(std::vector<std::uint32_t>& faces,
                                       std::vector<std::uint32_t>& face_rank,
                                       std::vector<std::uint8_t>& flags);

}  // namespace om::mesh
