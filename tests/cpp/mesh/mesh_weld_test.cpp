/*
 * Tests vertex welding. weld_vertices and weld_positions merge vertices with exactly equal
 * coordinates, counting -0 and +0 as equal. Merged vertices keep their first occurrence and order,
 * and face corners are rewritten to the new indices. The result holds new positions only when
 * something merged, and an error when corners or coordinates are invalid. Also checks the index
 * and vertex-count limits of check_mesh_indices and the texts MeshCleanError builds.
 */
#include "mesh/mesh_weld.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "mesh/mesh_clean_error.h"

namespace om::mesh {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MeshWeld, RemapsToFirstOccurrences) {
  const double a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, c[3] = {7, 8, 9};
  std::vector<double> p;
  // The vertices are a, b, a, c, b. Old indices 0..4 map to 0, 1, 0, 2, 1, so {0, 1, 2, 3, 4, 0}
  // becomes {0, 1, 0, 2, 1, 0}.
  for (const double* v : {a, b, a, c, b}) p.insert(p.end(), v, v + 3);
  std::vector<std::uint32_t> faces = {0, 1, 2, 3, 4, 0};
  auto welded = weld_vertices(p, faces);
  ASSERT_TRUE(welded && welded.value());
  EXPECT_EQ(*welded.value(), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(faces, (std::vector<std::uint32_t>{0, 1, 0, 2, 1, 0}));
}

TEST(MeshWeld, NegativeZeroIsZeroAndTheFirstBitsSurvive) {
  // Either order welds, and the kept coordinate's sign bit is the first vertex's.
  for (const auto& [first, second] : {std::pair{-0.0, 0.0}, std::pair{0.0, -0.0}}) {
    std::vector<double> p = {0, 0, first, 0, 0, second};
    std::vector<std::uint32_t> faces = {1, 1, 0};
    auto welded = weld_vertices(p, faces);
    ASSERT_TRUE(welded && welded.value());
    ASSERT_EQ(welded.value()->size(), 3u);
    EXPECT_EQ(std::signbit((*welded.value())[2]), std::signbit(first));
    EXPECT_EQ(faces, (std::vector<std::uint32_t>{0, 0, 0}));
  }
}

TEST(MeshWeld, UnchangedCases) {
  std::vector<std::uint32_t> none;
  // Empty input succeeds with an empty value, meaning nothing changed.
  auto empty = weld_vertices({}, none);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty.value());

  // Coordinates one ulp apart are not equal, so nothing is welded and the faces stay as they were.
  const double next = std::nextafter(1.0, 2.0);
  std::vector<double> p = {1, 0, 0, next, 0, 0};
  std::vector<std::uint32_t> faces = {0, 1, 1};
  auto welded = weld_vertices(p, faces);
  ASSERT_TRUE(welded);
  EXPECT_FALSE(welded.value());
  EXPECT_EQ(faces, (std::vector<std::uint32_t>{0, 1, 1}));
}

TEST(MeshWeld, ThreeIdenticalPointsBecomeOne) {
  std::vector<float> p(9, 0.5f);
  std::vector<std::uint32_t> faces = {0, 1, 2};
  // The float instantiation: 9 copies of 0.5 are three identical points, reduced to one vertex of
  // 3 values.
  auto welded = weld_positions<float>(p, faces);
  ASSERT_TRUE(welded && welded.value());
  EXPECT_EQ(welded.value()->size(), 3u);
  EXPECT_EQ(faces, (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST(MeshWeld, RefusalsInCheckOrder) {
  // 30 values make 10 vertices. p[15] is vertex 5's x and p[22] is vertex 7's y.
  std::vector<double> p(30, 0.0);
  p[15] = kNaN;  // vertex 5
  std::vector<std::uint32_t> faces = {0, 1, 99};
  auto r = weld_vertices(p, faces);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "index 99 out of range for 10 vertices");
  // The corner check runs before the finiteness check, and a refusal leaves the faces unchanged.
  EXPECT_EQ(faces, (std::vector<std::uint32_t>{0, 1, 99}));

  std::vector<std::uint32_t> unused = {0, 1, 2};  // the NaN vertex is in no face
  // Finiteness is checked for every vertex, including one no face uses.
  r = weld_vertices(p, unused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "vertex 5 has a non-finite coordinate");

  p[15] = 0;
  p[22] = -std::numeric_limits<double>::infinity();
  r = weld_vertices(p, unused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "vertex 7 has a non-finite coordinate");
}

TEST(MeshWeld, VertexCountLimit) {
  // 2^32 − 2 vertices passes; 2^32 − 1 is refused, even when the largest corner is in range.
  EXPECT_TRUE(check_mesh_indices({}, 4294967294u));
  auto r = check_mesh_indices({}, 4294967295u);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "4294967295 vertices is more than a u32 index can address");
  const std::uint32_t highest[3] = {0, 0, 4294967294u};
  r = check_mesh_indices(highest, 4294967295u);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "4294967295 vertices is more than a u32 index can address");
  // The index check comes first.
  const std::uint32_t faces[3] = {0, 0, 4294967295u};
  r = check_mesh_indices(faces, 4294967295u);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "index 4294967295 out of range for 4294967295 vertices");
  r = check_mesh_indices(faces, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "index 4294967295 out of range for 3 vertices");
}

TEST(MeshCleanError, Texts) {
  // Each factory puts its numbers into a fixed text, and the batch total message includes the kind
  // it is given.
  EXPECT_EQ(MeshCleanError::non_finite_vertex(3).message(), "vertex 3 has a non-finite coordinate");
  EXPECT_EQ(MeshCleanError::index_out_of_range(7, 5).message(), "index 7 out of range for 5 vertices");
  EXPECT_EQ(MeshCleanError::too_many_vertices(4294967296u).message(),
            "4294967296 vertices is more than a u32 index can address");
  EXPECT_EQ(MeshCleanError::invalid_batch_offsets("x y").message(), "invalid batch offsets: x y");
  EXPECT_EQ(MeshCleanError::batch_total_overflow("triangle", 4294967296u).message(),
            "batch triangle total 4294967296 passes the u32 offset limit");
}

}  // namespace
}  // namespace om::mesh
