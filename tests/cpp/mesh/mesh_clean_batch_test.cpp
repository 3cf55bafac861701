/*
 * Tests the batch cleaner on packed input: many entities' positions and corner triples laid end to
 * end, with each entity's slice found through running vertex and face offsets. A random batch is
 * cleaned both sequentially and in parallel, and the two results are compared field by field.
 * Sampled entities are then cleaned alone with clean_mesh_f64 and checked against their slice of
 * the batch output. Two more tests check that, of several bad entities, the lowest one is
 * reported, and that vertex or triangle totals of 2^32 are refused before any data is read.
 */
#include "mesh/mesh_clean_batch.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <random>

#include "mesh/mesh_clean.h"

namespace om::mesh {
namespace {

// Both offset lists start at {0}, so entity e owns vertices vert_offsets[e] up to
// vert_offsets[e+1] and faces face_offsets[e] up to face_offsets[e+1]. Offsets count vertices and
// triangles, so position and corner slices are three times as long.
struct Packed {
  std::vector<double> positions;
  std::vector<std::uint32_t> vert_offsets{0}, faces, face_offsets{0};
};

// Each entity gets 0 to 9 vertices with coordinates drawn from {0, 1, 2}. This makes coincident
// points, repeated corners and collinear faces common. For example, n = 4 pushes 12 coordinates
// and up to 13 faces.
Packed random_batch(std::size_t entities, unsigned seed) {
  std::mt19937 gen(seed);
  auto rng = [&gen] { return static_cast<std::uint32_t>(gen()); };
  Packed b;
  for (std::size_t e = 0; e < entities; ++e) {
    const std::uint32_t n = rng() % 10;
    for (std::uint32_t i = 0; i < 3 * n; ++i) b.positions.push_back(double(rng() % 3));
    // Faces are only drawn when n is nonzero, since rng() % n would divide by zero. Every corner
    // then lies within the entity's own n vertices.
    const std::uint32_t f = n ? rng() % 14 : 0;
    for (std::uint32_t i = 0; i < 3 * f; ++i) b.faces.push_back(rng() % n);
    b.vert_offsets.push_back(b.vert_offsets.back() + n);
    b.face_offsets.push_back(b.face_offsets.back() + f);
  }
  return b;
}

TEST(CleanBatch, ParallelEqualsSequentialEqualsOneByOne) {
  const Packed b = random_batch(4000, 3);
  auto serial = clean_batch_f64(b.positions, b.vert_offsets, b.faces, b.face_offsets, ExecutionPolicy::Sequential);
  auto parallel = clean_batch_f64(b.positions, b.vert_offsets, b.faces, b.face_offsets, ExecutionPolicy::Parallel);
  ASSERT_TRUE(serial && parallel);
  EXPECT_EQ(serial.value().positions, parallel.value().positions);
  EXPECT_EQ(serial.value().faces, parallel.value().faces);
  EXPECT_EQ(serial.value().vert_offsets, parallel.value().vert_offsets);
  EXPECT_EQ(serial.value().face_offsets, parallel.value().face_offsets);
  EXPECT_EQ(serial.value().reports, parallel.value().reports);
  // The stride of 397 samples 11 entities: 0, 397, ..., 3970. e + 1 stays valid because each
  // offset list has 4001 entries.
  for (std::size_t e = 0; e < 4000; e += 397) {
    const std::span<const double> p(b.positions.data() + 3 * b.vert_offsets[e], 3 * (b.vert_offsets[e + 1] - b.vert_offsets[e]));
    auto one = clean_mesh_f64(p, std::vector<std::uint32_t>(b.faces.begin() + 3 * b.face_offsets[e],
                                                           b.faces.begin() + 3 * b.face_offsets[e + 1]));
    ASSERT_TRUE(one);
    EXPECT_EQ(one.value().report, serial.value().reports[e]);
    const auto& out = serial.value();
    EXPECT_EQ(one.value().faces, std::vector<std::uint32_t>(out.faces.begin() + 3 * out.face_offsets[e],
                                                            out.faces.begin() + 3 * out.face_offsets[e + 1]));
  }
}

TEST(CleanBatch, LowestFailingEntityWins) {
  Packed b = random_batch(500, 4);
  // Each of these entities gets a first corner of n + 7, outside its range. Entities without faces
  // are skipped, which is why entity 120 is checked to have faces. The parallel run must still
  // report entity 120, the lowest, and not whichever bad entity fails first.
  for (const std::size_t e : {410u, 120u, 300u}) {
    if (b.face_offsets[e + 1] == b.face_offsets[e]) continue;
    b.faces[3 * b.face_offsets[e]] = b.vert_offsets[e + 1] - b.vert_offsets[e] + 7;
  }
  const std::size_t e = 120;
  ASSERT_NE(b.face_offsets[e + 1], b.face_offsets[e]);
  auto r = clean_batch_f64(b.positions, b.vert_offsets, b.faces, b.face_offsets, ExecutionPolicy::Parallel);
  ASSERT_FALSE(r);
  const std::uint32_t n = b.vert_offsets[e + 1] - b.vert_offsets[e];
  // The message counts vertices within the failing entity, not in the whole batch.
  EXPECT_EQ(r.error().message(), "index " + std::to_string(n + 7) + " out of range for " + std::to_string(n) + " vertices");
}

TEST(CleanBatch, TotalsBeyondTheOffsetRange) {
  // 2^32 vertices or triangles: mapped, never touched, since the totals are checked first.
  const std::size_t values = (std::size_t{1} << 32) * 3;
  // The mapping spans 3·2^32 floats. Viewed as positions that is 2^32 vertices, and with only the
  // lead offset {0} no entity claims any of them.
  void* map = mmap(nullptr, values * sizeof(float), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no room for the address range";
  const std::span<const float> huge(static_cast<const float*>(map), values);
  // The same memory is viewed as u32 corners: equal element size gives 2^32 triangles.
  const std::span<const std::uint32_t> huge_faces(static_cast<const std::uint32_t*>(map), values);
  const std::vector<std::uint32_t> zero = {0};
  auto r = clean_batch_f32(huge, zero, {}, zero, ExecutionPolicy::Sequential);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "batch vertex total 4294967296 passes the u32 offset limit");
  // Dropping one vertex brings the vertex total to 2^32 − 1, which passes, so the triangle total
  // is the next check to fail.
  r = clean_batch_f32(huge.first(values - 3), zero, huge_faces, zero, ExecutionPolicy::Sequential);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "batch triangle total 4294967296 passes the u32 offset limit");
  munmap(map, values * sizeof(float));
}

}  // namespace
}  // namespace om::mesh
