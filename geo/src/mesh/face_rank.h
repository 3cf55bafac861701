#pragma once
// The canonical face order on which every tie of the orientation pass is broken. It depends only
// on positions and corner sets, never on the input order of vertices beyond exact ties, so a
// mesh and a shuffled copy of it orient alike.

#include <cstdint>
#include <span>
#include <vector>

namespace om::mesh {

// Dense ranks of the vertices ordered by the unsigned bit patterns of x + 0.0, y + 0.0, z + 0.0
// (f64), then by index; vertices at bit-identical positions share a rank.
template <class T>
std::vector<std::uint32_t> vertex_rank(std::span<const T> positions);

struct FaceOrder {
  std::vector<std::uint32_t> face_rank;  // one distinct rank per face
  bool coincident = false;               // two faces span the same three vertex ranks
};

// Faces ordered by (lowest, middle, highest corner rank, parity, face index), parity 1 when the
// corner after the lowest-ranked one has the middle rank.
template <class T>
FaceOrder rank_faces(std::span<const T> positions, std::span<const std::uint32_t> faces);

}  // namespace om::mesh
