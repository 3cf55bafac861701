#pragma once
// Small meshes shared by the mesh tests: flat x y z positions and flat corner triples.

#include <array>
#include <cstdint>
#include <vector>

namespace om::mesh::testing {

struct Mesh {
  std::vector<double> positions;
  std::vector<std::uint32_t> faces;
};

// The unit cube, vertex i at (i >> 2 & 1, i >> 1 & 1, i & 1), wound outward.
inline Mesh cube() {
  Mesh m;
  for (std::uint32_t i = 0; i < 8; ++i) {
    m.positions.insert(m.positions.end(), {double(i >> 2 & 1), double(i >> 1 & 1), double(i & 1)});
  }
  m.faces = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
             2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  return m;
}

inline std::vector<std::uint32_t> reversed(std::vector<std::uint32_t> faces) {
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3) std::swap(faces[f + 1], faces[f + 2]);
  return faces;
}

inline std::vector<float> narrowed(const std::vector<double>& p) {
  return std::vector<float>(p.begin(), p.end());
}

}  // namespace om::mesh::testing
