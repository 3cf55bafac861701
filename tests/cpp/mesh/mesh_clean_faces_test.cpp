/*
 * Tests three parts of the face pass. clean_faces drops faces with a repeated corner or a zero
 * cross product, and faces that repeat an earlier one in the same cyclic order, counting each kind
 * in a CleanReport. drop_reoriented_duplicates removes duplicates left after winding flips and
 * keeps ranks and flags aligned with the faces. face_edge_keys lists each face's undirected edges
 * as (low << 32 | high) keys, sorted by key and then by face.
 */
#include "mesh/mesh_clean_faces.h"

#include <gtest/gtest.h>

#include "mesh/mesh_edge_keys.h"

namespace om::mesh {
namespace {

using Faces = std::vector<std::uint32_t>;

// Four points in the plane z = 0 and one collinear with the first two.
const std::vector<double> kPoints = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0};

// in and out are flat corner triples. degenerate and duplicate are the report counters each case
// expects.
struct FacePassCase {
  const char* name;
  Faces in, out;
  std::uint64_t degenerate, duplicate;
};

// Vertex 4 at (2, 0, 0) lies on the line through vertices 0 and 1, so face (0, 1, 4) has a zero
// cross product. (1, 2, 0) is a rotation of (0, 1, 2) and counts as a duplicate, while (0, 2, 1)
// has the opposite winding and stays. The fifth case shows the degenerate test runs first: two
// degenerate copies count twice as degenerate and never as duplicates.
TEST(CleanFaces, Cases) {
  const FacePassCase cases[] = {
      {"same cyclic order", {0, 1, 2, 1, 2, 0}, {0, 1, 2}, 0, 1},
      {"opposite windings both stay", {0, 1, 2, 0, 2, 1}, {0, 1, 2, 0, 2, 1}, 0, 0},
      {"repeated corner", {3, 3, 2, 0, 1, 2}, {0, 1, 2}, 1, 0},
      {"collinear", {0, 1, 4, 0, 1, 2}, {0, 1, 2}, 1, 0},
      {"a degenerate face twice counts twice as degenerate", {0, 1, 4, 4, 0, 1}, {}, 2, 0},
      {"first copy kept in order", {1, 2, 3, 0, 1, 2, 2, 0, 1, 3, 1, 2}, {1, 2, 3, 0, 1, 2}, 0, 2},
  };
  for (const FacePassCase& c : cases) {
    Faces faces = c.in;
    // The report is fresh for each case, so the counters belong to that case alone.
    CleanReport report;
    clean_faces<double>(kPoints, faces, report);
    EXPECT_EQ(faces, c.out) << c.name;
    EXPECT_EQ(report.degenerate_faces_removed, c.degenerate) << c.name;
    EXPECT_EQ(report.duplicate_faces_removed, c.duplicate) << c.name;
  }
}

// 2.000001f is representably different from 2, so the cross product is small but not zero and the
// face stays. The second call reuses faces and report, so a degenerate count of 0 covers both
// calls.
TEST(CleanFaces, AlmostCollinearIsKeptAndOverflowIsNotDegenerate) {
  const std::vector<float> nearly = {0, 0, 0, 1, 1, 1, 2, 2, 2.000001f};
  Faces faces = {0, 1, 2};
  CleanReport report;
  clean_faces<float>(nearly, faces, report);
  EXPECT_EQ(faces.size(), 3u);
  // Products of 1e300 overflow to inf and inf - inf is NaN: not a zero cross product.
  const std::vector<double> huge = {0, 0, 0, 1e300, 1e300, 0, 1e300, 1e300, 1e300};
  clean_faces<double>(huge, faces, report);
  EXPECT_EQ(faces.size(), 3u);
  EXPECT_EQ(report.degenerate_faces_removed, 0u);
}

struct ReorientCase {
  const char* name;
  std::vector<std::uint8_t> flags;
  Faces kept;
  std::vector<std::uint32_t> ranks;
};

// Face 2, (1, 2, 0), is a rotation of face 0. The face, rank and flag of the dropped copy are
// removed together, and face 1 keeps its place. In the first case the flipped earlier copy goes;
// in the others the later copy goes.
TEST(DropReorientedDuplicates, TheFlippedCopyGoes) {
  // Faces 0 and 2 are equal; face 1 is another face.
  const ReorientCase cases[] = {
      {"earlier flipped, later authored", {1, 0, 0}, {5, 6, 7, 1, 2, 0}, {11, 12}},
      {"both flipped", {1, 0, 1}, {0, 1, 2, 5, 6, 7}, {10, 11}},
      {"neither flipped", {0, 0, 0}, {0, 1, 2, 5, 6, 7}, {10, 11}},
      {"only the later flipped", {0, 1, 1}, {0, 1, 2, 5, 6, 7}, {10, 11}},
  };
  for (const ReorientCase& c : cases) {
    Faces faces = {0, 1, 2, 5, 6, 7, 1, 2, 0};
    std::vector<std::uint32_t> ranks = {10, 11, 12};
    std::vector<std::uint8_t> flags = c.flags;
    EXPECT_EQ(drop_reoriented_duplicates(faces, ranks, flags), 1u) << c.name;
    EXPECT_EQ(faces, c.kept) << c.name;
    EXPECT_EQ(ranks, c.ranks) << c.name;
    EXPECT_EQ(flags.size(), 2u) << c.name;
  }
  // (0, 1, 2) and (0, 2, 1) have opposite windings, so they are not duplicates and nothing is
  // removed.
  Faces faces = {0, 1, 2, 0, 2, 1};
  std::vector<std::uint32_t> ranks = {1, 0};
  std::vector<std::uint8_t> flags = {1, 0};
  EXPECT_EQ(drop_reoriented_duplicates(faces, ranks, flags), 0u);
  EXPECT_EQ(faces, (Faces{0, 1, 2, 0, 2, 1}));
  EXPECT_EQ(flags, (std::vector<std::uint8_t>{1, 0}));
}

TEST(FaceEdgeKeys, SortedByKeyThenFace) {
  // Face 0 gives edges 0-1, 1-2 and 0-2, and face 1 gives 1-2, 1-3 and 2-3. The two 1-2 entries
  // are ordered by face index.
  const Faces faces = {0, 1, 2, 2, 1, 3, 5, 5, 7};  // the last face has no entries
  const EdgeKeyList list = face_edge_keys(faces, 8);
  EXPECT_EQ(list.keys, (std::vector<std::uint64_t>{0ull << 32 | 1, 0ull << 32 | 2, 1ull << 32 | 2,
                                                   1ull << 32 | 2, 1ull << 32 | 3, 2ull << 32 | 3}));
  EXPECT_EQ(list.faces, (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1}));
}

TEST(FaceEdgeKeys, LargeBucketsSortLikeSmallOnes) {
  // A fan of 40 triangles around vertex 0, listed out of order: one bucket past the
  // insertion-sort size.
  Faces faces;
  // Because 17 and 40 are coprime, k takes each value 1..40 once in scrambled order. Each face
  // carries spokes 0-k and 0-(k%40+1) plus a rim edge, so the entries keyed from vertex 0 form 80
  // of the 120.
  for (std::uint32_t i = 0; i < 40; ++i) {
    const std::uint32_t k = (i * 17) % 40 + 1;
    faces.insert(faces.end(), {k % 40 + 1, 0, k});
  }
  const EdgeKeyList list = face_edge_keys(faces, 41);
  ASSERT_EQ(list.size(), 120u);
  // Checks that the order is strictly increasing by key and then by face.
  for (std::size_t i = 1; i < list.size(); ++i) {
    EXPECT_TRUE(list.keys[i - 1] < list.keys[i] ||
                (list.keys[i - 1] == list.keys[i] && list.faces[i - 1] < list.faces[i]));
  }
}

}  // namespace
}  // namespace om::mesh
