#include "mesh/mesh_clean_orient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "mesh/face_rank.h"
#include "mesh/mesh_edge_keys.h"
#include "mesh_fixtures.h"

namespace om::mesh {
namespace {

using testing::Mesh;
using Faces = std::vector<std::uint32_t>;
using Flags = std::vector<std::uint8_t>;

struct Oriented {
  Faces faces;
  Flags flags;
  CleanReport report;
};

Oriented orient(const std::vector<double>& positions, Faces faces, bool keep_open_winding = false) {
  const std::vector<std::uint32_t> ranks = rank_faces<double>(positions, faces).face_rank;
  const EdgeKeyList edges = face_edge_keys(faces, positions.size() / 3);
  Oriented out;
  out.flags = orient_solid(positions, faces, edges, ranks, keep_open_winding, out.report);
  out.faces = std::move(faces);
  return out;
}

Flags all(std::size_t n, std::uint8_t v) { return Flags(n, v); }

TEST(Orient, InwardCubeTurnsOutward) {
  const Mesh cube = testing::cube();
  const Oriented o = orient(cube.positions, testing::reversed(cube.faces));
  EXPECT_EQ(o.faces, cube.faces);
  EXPECT_EQ(o.flags, all(12, 1));
  EXPECT_EQ(o.report.closed_components, 1u);
  EXPECT_EQ(o.report.open_components, 0u);

  // f32 positions take the same decisions.
  CleanReport report;
  Faces faces = testing::reversed(cube.faces);
  const std::vector<float> p32 = testing::narrowed(cube.positions);
  const auto ranks = rank_faces<float>(p32, faces).face_rank;
  EXPECT_EQ(orient_mesh_f32(p32, faces, face_edge_keys(faces, 8), ranks, report), all(12, 1));
  EXPECT_EQ(faces, cube.faces);
}

TEST(Orient, OutwardCubeStays) {
  const Mesh cube = testing::cube();
  const Oriented o = orient(cube.positions, cube.faces);
  EXPECT_EQ(o.faces, cube.faces);
  EXPECT_EQ(o.flags, all(12, 0));
}

TEST(Orient, VolumeOverrulesTheMajority) {
  // Ten of the twelve faces inward, the x = 0 side outward: propagation makes them agree, the
  // volume then turns everything outward.
  const Mesh cube = testing::cube();
  Faces faces = testing::reversed(cube.faces);
  std::swap(faces[1], faces[2]);
  std::swap(faces[4], faces[5]);
  const Oriented o = orient(cube.positions, faces);
  EXPECT_EQ(o.faces, cube.faces);
  Flags want = all(12, 1);
  want[0] = want[1] = 0;
  EXPECT_EQ(o.flags, want);
}

TEST(Orient, TwoTrianglesWoundAgainstEachOther) {
  // The first face is the seed (lowest rank) in both.
  const std::vector<double> larger = {0, 0, 0, 1, 0, 0, 0, 1, 0, 3, 3, 0};
  Oriented o = orient(larger, {0, 1, 2, 1, 2, 3});
  EXPECT_EQ(o.flags, (Flags{1, 0}));  // the larger non-seed wins: the seed ends flipped
  EXPECT_EQ(o.faces, (Faces{0, 2, 1, 1, 2, 3}));
  const std::vector<double> equal = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  o = orient(equal, {0, 1, 2, 1, 2, 3});
  EXPECT_EQ(o.flags, (Flags{0, 1}));
  EXPECT_EQ(o.report.open_components, 1u);
}

TEST(Orient, CoincidentPairs) {
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Opposite windings: consistent, closed, no measurable volume, the authored winding stays.
  Oriented o = orient(p, {0, 1, 2, 0, 2, 1});
  EXPECT_EQ(o.flags, (Flags{0, 0}));
  EXPECT_EQ(o.report.closed_components, 1u);
  // Identical faces: propagation flips the later-ranked one and the tie keeps it flipped.
  o = orient(p, {0, 1, 2, 1, 2, 0});
  const auto ranks = rank_faces<double>(p, Faces{0, 1, 2, 1, 2, 0}).face_rank;
  Flags want = {0, 0};
  want[ranks[0] < ranks[1] ? 1 : 0] = 1;
  EXPECT_EQ(o.flags, want);
  EXPECT_EQ(o.report.closed_components, 1u);
}

TEST(Orient, MoebiusStripIsOpen) {
  constexpr int n = 9;
  std::vector<double> p;
  Faces faces;
  for (int i = 0; i < n; ++i) {
    const double u = 2 * std::numbers::pi * i / n;
    for (const double t : {-0.5, 0.5}) {
      p.insert(p.end(), {(1 + t * std::cos(u / 2)) * std::cos(u), (1 + t * std::cos(u / 2)) * std::sin(u),
                         t * std::sin(u / 2)});
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t a = 2 * i, b = 2 * i + 1;
    const std::uint32_t c = i + 1 < n ? 2 * i + 2 : 1, d = i + 1 < n ? 2 * i + 3 : 0;
    faces.insert(faces.end(), {a, c, b, b, c, d});
  }
  const Oriented o = orient(p, faces);
  EXPECT_EQ(o.report.open_components, 1u);
  EXPECT_EQ(o.report.closed_components, 0u);
  EXPECT_EQ(o.report.non_manifold_edges, 0u);
}

TEST(Orient, FlangeAdoptsTheBoxFaceItContinues) {
  Mesh m = testing::cube();
  m.positions.insert(m.positions.end(), {2, 0.5, 1});  // vertex 8, in the top's plane z = 1
  // The top's face (1, 5, 7) runs 5 -> 7 along the box edge x = 1, z = 1, which the side face
  // (4, 7, 5) runs the other way and the flange now uses too.
  for (const auto& [flange, flipped] : {std::pair{Faces{7, 5, 8}, false}, std::pair{Faces{5, 7, 8}, true}}) {
    Faces faces = m.faces;
    faces.insert(faces.end(), flange.begin(), flange.end());
    const Oriented o = orient(m.positions, faces);
    Flags want = all(13, 0);
    want[12] = flipped;
    EXPECT_EQ(o.flags, want);
    EXPECT_EQ(o.report.closed_components, 1u);
    EXPECT_EQ(o.report.open_components, 1u);
    EXPECT_EQ(o.report.non_manifold_edges, 1u);
  }
}

TEST(Orient, CoplanarOpenComponentsAcrossACrowdedEdge) {
  // Faces on the edge 0-1: A (+y side), B (-y side, same plane), C (upright).
  auto positions = [](double b_width) {
    return std::vector<double>{0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, -b_width, 0, 0.5, 0, 1};
  };
  const Faces faces = {0, 1, 2, 0, 1, 3, 0, 1, 4};  // A and B run 0 -> 1 alike
  // B larger: A adopts B's orientation.
  Oriented o = orient(positions(2), faces);
  EXPECT_EQ(o.flags, (Flags{1, 0, 0}));
  // Equal areas: A's lower component index wins and B adopts.
  o = orient(positions(1), faces);
  EXPECT_EQ(o.flags, (Flags{0, 1, 0}));
  EXPECT_EQ(o.report.open_components, 3u);
  EXPECT_EQ(o.report.non_manifold_edges, 1u);
}

TEST(Orient, KeepOpenWinding) {
  Mesh m = testing::cube();
  Faces faces = testing::reversed(m.faces);
  // An open pair wound against each other, and a coplanar flange that would adopt.
  m.positions.insert(m.positions.end(), {5, 5, 5, 6, 5, 5, 5, 6, 5, 6, 6, 5, 2, 0.5, 1});
  faces.insert(faces.end(), {8, 9, 10, 9, 10, 11, 5, 7, 12});
  const Oriented o = orient(m.positions, faces, true);
  EXPECT_EQ(o.flags, (Flags{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(Faces(o.faces.begin(), o.faces.begin() + 36), m.faces);
  EXPECT_EQ(Faces(o.faces.begin() + 36, o.faces.end()), (Faces{8, 9, 10, 9, 10, 11, 5, 7, 12}));
  EXPECT_EQ(o.report.closed_components, 1u);
  EXPECT_EQ(o.report.open_components, 2u);
}

TEST(Orient, NoFaces) {
  const Oriented o = orient({0, 0, 0}, {});
  EXPECT_TRUE(o.flags.empty());
  EXPECT_EQ(o.report, CleanReport{});
}

TEST(Orient, RepeatedCornerSeedCollectsNothing) {
  // Only reachable with the face pass skipped: (0, 0, 1) is a component of its own and the first
  // seed, and the edge 0-1 it names is the two-face edge of a strip whose propagation must stay
  // whole (from the strip's own seed, face 0).
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, -1, 0};
  const Faces faces = {0, 1, 2, 0, 1, 3, 0, 0, 1};
  const auto ranks = rank_faces<double>(p, faces).face_rank;
  ASSERT_LT(ranks[2], ranks[0]);
  ASSERT_LT(ranks[0], ranks[1]);
  Oriented o = orient(p, faces);
  EXPECT_EQ(o.flags, (Flags{0, 1, 0}));  // equal areas: the strip's seed keeps its winding
  EXPECT_EQ(o.report.open_components, 2u);
  o = orient(p, faces, true);
  EXPECT_EQ(o.flags, (Flags{0, 0, 0}));
  EXPECT_EQ(o.faces, faces);
}

TEST(Orient, NanAreasStillOrderTheComponents) {
  // Forty faces on one edge, coordinates whose products overflow: areas are inf or NaN, and the
  // adoption order must still be a strict weak order for the sort.
  std::vector<double> p = {0, 0, 0, 1e200, 1e200, 0};
  Faces faces;
  for (std::uint32_t k = 0; k < 40; ++k) {
    const double z = (k % 2 ? 1.0 : -1.0) * (k + 1);
    if (k % 3 == 0) {
      p.insert(p.end(), {0, 0, z});
    } else {
      p.insert(p.end(), {1e200, 1e200, z * 1e200});
    }
    faces.insert(faces.end(), {0, 1, k + 2});
  }
  const Oriented a = orient(p, faces);
  const Oriented b = orient(p, faces);
  EXPECT_EQ(a.report.open_components, 40u);
  EXPECT_EQ(a.flags, b.flags);
}

}  // namespace
}  // namespace om::mesh
