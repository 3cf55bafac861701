/*
 * Tests the edge topology built from face_edge_keys lists. build_edge_topology groups faces into
 * components joined across edges; the cases show faces on an edge used by three faces staying
 * apart, and winding not mattering. non_manifold_edge_count counts edges used by more than two
 * faces. edge_faces finds the faces on one edge. FaceAdjacency holds a neighbour, or a boundary or
 * crowded marker, for each face edge and is updated through flipped().
 */
#include "mesh/mesh_topology.h"

#include <gtest/gtest.h>

namespace om::mesh {
namespace {

using Faces = std::vector<std::uint32_t>;
using Lists = std::vector<std::vector<std::uint32_t>>;

Lists components_of(const Faces& faces, std::size_t vertices) {
  // The face count is faces.size() / 3. Each component range is copied into a vector so whole
  // lists can be compared.
  const FaceComponents c = build_edge_topology(faces.size() / 3, face_edge_keys(faces, vertices));
  Lists out;
  for (std::size_t k = 0; k < c.count(); ++k) out.emplace_back(c[k].begin(), c[k].end());
  return out;
}

struct TopologyCase {
  const char* name;
  Faces faces;
  Lists components;
  std::uint64_t non_manifold;
};

TEST(MeshTopology, Cases) {
  const TopologyCase cases[] = {
      {"no faces", {}, {}, 0},
      {"one triangle", {0, 1, 2}, {{0}}, 0},
      {"two triangles on an edge", {0, 1, 2, 2, 1, 3}, {{0, 1}}, 0},
      {"wound against each other", {0, 1, 2, 1, 2, 3}, {{0, 1}}, 0},
      {"three triangles on one edge", {0, 1, 2, 0, 1, 3, 1, 0, 4}, {{0}, {1}, {2}}, 1},
      {"same corners, opposite windings", {0, 1, 2, 0, 2, 1}, {{0, 1}}, 0},
      {"a face without entries", {0, 1, 2, 3, 3, 4}, {{0}, {1}}, 0},
      // Faces 2, 7, 8 form a strip, 5 and 9 another; the rest are isolated.
      {"ordered by smallest face",
       {10, 11, 12, 13, 14, 15, 0, 1, 2, 16, 17, 18, 19, 20, 21, 5, 6, 7, 22, 23, 24, 2, 1, 3,
        3, 1, 4, 7, 6, 8},
       {{0}, {1}, {2, 7, 8}, {3}, {4}, {5, 9}, {6}},
       0},
  };
  for (const TopologyCase& c : cases) {
    // 25 vertices covers every index used. Components come out ordered by their smallest face, and
    // each lists its faces in ascending order.
    EXPECT_EQ(components_of(c.faces, 25), c.components) << c.name;
    EXPECT_EQ(non_manifold_edge_count(face_edge_keys(c.faces, 25)), c.non_manifold) << c.name;
  }
}

TEST(MeshTopology, NonManifoldCountsEdgesNotFaces) {
  // Edge 0-1 is used by four faces and edge 2-3 by three, giving 2: one per edge, regardless of
  // how many faces crowd it.
  const Faces faces = {0, 1, 2, 0, 1, 3, 1, 0, 4, 0, 1, 5, 2, 3, 6, 3, 2, 7, 2, 3, 8};
  EXPECT_EQ(non_manifold_edge_count(face_edge_keys(faces, 9)), 2u);
}

TEST(MeshTopology, EdgeFacesTakesEitherCornerOrder) {
  const Faces faces = {0, 1, 2, 0, 1, 3, 1, 0, 4};
  const EdgeKeyList list = face_edge_keys(faces, 5);
  const auto run = edge_faces(list, 1, 0);
  EXPECT_EQ(std::vector<std::uint32_t>(run.begin(), run.end()), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(edge_faces(list, 0, 1).size(), 3u);
  // No face uses edge 3-4. Vertex 9 lies past the 5 vertices the list was built for, and the
  // lookup still returns empty.
  EXPECT_TRUE(edge_faces(list, 3, 4).empty());
  EXPECT_TRUE(edge_faces(list, 4, 9).empty());
}

TEST(MeshTopology, AdjacencyFollowsFlips) {
  Faces faces = {0, 1, 2, 2, 1, 3, 0, 2, 4, 0, 2, 5};
  // Entry (f, i) is the edge from corner i to corner i + 1 of face f.
  FaceAdjacency adjacency = build_face_adjacency(faces, face_edge_keys(faces, 6));
  // Face 0: 0->1 boundary, 1->2 shared with face 1, 2->0 used by faces 0, 2 and 3.
  EXPECT_EQ(adjacency.at(0, 0), FaceAdjacency::kBoundary);
  EXPECT_EQ(adjacency.at(0, 1), 1u);
  EXPECT_EQ(adjacency.at(0, 2), FaceAdjacency::kCrowded);
  std::swap(faces[1], faces[2]);  // face 0 becomes (0, 2, 1)
  // The table is not rebuilt from faces: flipped(0) rearranges face 0's entries so edge 0 is now
  // 0->2 (crowded) and edge 2 is 1->0 (boundary).
  adjacency.flipped(0);
  EXPECT_EQ(adjacency.at(0, 0), FaceAdjacency::kCrowded);
  EXPECT_EQ(adjacency.at(0, 1), 1u);
  EXPECT_EQ(adjacency.at(0, 2), FaceAdjacency::kBoundary);
}

}  // namespace
}  // namespace om::mesh
