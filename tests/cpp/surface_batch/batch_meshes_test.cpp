// Batch meshes: read once, one per id, seated at binary32 precision, welded or not, and counted
// alike at one thread and many.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "json/json_reader.h"
#include "surface_batch/batch_meshes.h"

namespace om::surface_batch {
namespace {

// A vertical 10 × 3 rectangle in the plane at y, made of two triangles that share the diagonal
// 0–2.
wire::WireMesh quad(double y, double z0) {
  wire::WireMesh m;
  m.positions = {{0, y, z0}, {10, y, z0}, {10, y, z0 + 3}, {0, y, z0 + 3}};
  m.triangles = {{0, 1, 2}, {0, 2, 3}};
  return m;
}

// Grid size 1 and offset 0.1. Mesh cleaning defaults to Auto.
surfgrid::SurfgridParams params(surfgrid::MeshCleaning cleaning = surfgrid::MeshCleaning::Auto) {
  surfgrid::SurfgridParams p;
  p.grid_size = 1.0;
  p.offset = 0.1;
  p.max_sensors = 300000;
  p.mesh_cleaning = cleaning;
  return p;
}

TEST(BatchMeshes, ReadRefusalsAndOnePerId) {
  auto doc = json::parse(R"({"b1": {}})");
  const std::vector<synthesis::GeometryEntry> entries = {{"b1", doc.value().root().find("b1").value()}};
  // A geometry with neither coordinate member is refused, and the error names its id.
  EXPECT_EQ(read_batch_meshes(entries).error(), "geometry b1: missing coordinates / coordinates_bin");
  std::vector<BatchMesh> meshes = {{"a", quad(0, 0)}, {"b", quad(5, 0)}, {"a", quad(9, 0)}};
  const auto indexed = index_batch_meshes(std::move(meshes));
  ASSERT_EQ(indexed.size(), 2u);
  EXPECT_EQ(indexed[0].id, "a");
  // For a repeated id the last mesh is kept, so the first position of "a" has y 9, taken from
  // quad(9, 0).
  EXPECT_EQ(indexed[0].mesh.positions[0][1], 9.0);
}

TEST(BatchMeshes, SeatingRoundsToBinary32) {
  // A flat 100 × 100 ground at z 0.1, made of two triangles.
  const std::vector<double> ground = {-50, -50, 0.1, 50, -50, 0.1, -50, 50, 0.1, 50, 50, 0.1};
  const std::vector<std::uint32_t> tris = {0, 1, 2, 1, 3, 2};
  const auto sampler = terrain::build_terrain_sampler(ground, tris);
  ASSERT_TRUE(sampler);
  const surfgrid::SurfgridParams p = params();
  // The arguments are a terrain sampler, auto_align set on, and the largest possible budget.
  auto seated = prepare_batch_meshes({{"a", quad(0, 7.3)}}, p, &*sampler, true, ~0ull);
  bool moved = false;
  for (const auto& v : seated.context.meshes[0].mesh.positions) {
    // Every seated coordinate equals its own float rounding.
    for (const double x : v) EXPECT_EQ(x, static_cast<double>(static_cast<float>(x)));
    // Seating on the terrain must change at least one z away from the read 7.3.
    moved = moved || v[2] != 7.3;
  }
  EXPECT_TRUE(moved);
  // auto_align without a terrain leaves the read positions exactly.
  auto kept = prepare_batch_meshes({{"a", quad(0, 7.3)}}, p, nullptr, true, ~0ull);
  EXPECT_EQ(kept.context.meshes[0].mesh.positions, quad(0, 7.3).positions);
  // The estimate for the 10 × 3 quad at grid size 1 is 30.
  EXPECT_DOUBLE_EQ(kept.estimates[0].second, 30.0);
}

TEST(BatchMeshes, CleaningOffKeepsRepeatedVertices) {
  wire::WireMesh twice;
  // The second triangle repeats vertices 0 and 2 at new indices. With cleaning Off all 6 vertices
  // are kept, and Auto welds them down to 4.
  twice.positions = {{0, 0, 0}, {10, 0, 0}, {10, 0, 3}, {0, 0, 0}, {10, 0, 3}, {0, 0, 3}};
  twice.triangles = {{0, 1, 2}, {3, 4, 5}};
  const surfgrid::SurfgridParams off = params(surfgrid::MeshCleaning::Off);
  EXPECT_EQ(prepare_batch_meshes({{"a", twice}}, off, nullptr, false, 0).context.meshes[0].mesh.positions.size(), 6u);
  const surfgrid::SurfgridParams on = params();
  EXPECT_EQ(prepare_batch_meshes({{"a", twice}}, on, nullptr, false, 0).context.meshes[0].mesh.positions.size(), 4u);
}

TEST(BatchMeshes, CountsAlikeAtOneThreadAndMany) {
  const surfgrid::SurfgridParams p = params();
  std::vector<BatchMesh> meshes;
  // Twelve quads spaced 4 apart in y, with ids "a" to "l".
  for (int i = 0; i < 12; ++i) meshes.push_back({std::string(1, static_cast<char>('a' + i)), quad(4.0 * i, 0)});
  const auto prepared = prepare_batch_meshes(std::move(meshes), p, nullptr, false, ~0ull);
  std::vector<std::string_view> ids;
  for (const auto& m : prepared.context.meshes) ids.push_back(m.id);
  const auto many = count_batch_sensors(prepared.context, ids);
  ASSERT_TRUE(many.ok()) << many.error();
  {
    // ThreadLimit restricts the count to one thread while this scope lasts, and the sensor total
    // must match the count made with the default threads.
    ThreadLimit one(1);
    EXPECT_EQ(count_batch_sensors(prepared.context, ids).value().sensors, many.value().sensors);
  }
  EXPECT_GT(many.value().sensors, 0u);
  // A budget of 0: over it, with the list's whole cells.
  auto zero = prepare_batch_meshes({{"a", quad(0, 0)}}, p, nullptr, false, 0);
  const std::string_view a[] = {"a"};
  const auto over = count_batch_sensors(zero.context, a);
  ASSERT_TRUE(over.ok());
  EXPECT_TRUE(over.value().over_work_budget);
  EXPECT_GT(over.value().cells, 0u);
  EXPECT_EQ(over.value().budget, 0u);
  // A coordinate off the tile names its building.
  wire::WireMesh far = quad(0, 0);
  far.positions[0][0] = 150000;
  auto bad = prepare_batch_meshes({{"far", far}}, p, nullptr, false, ~0ull);
  const std::string_view f[] = {"far"};
  // rfind at position 0 only checks that the error begins with this text.
  EXPECT_EQ(count_batch_sensors(bad.context, f).error().rfind("mesh far: coordinate 150000 is not", 0), 0u);
}

TEST(BatchMeshes, ACountRefusesANonFiniteOffsetRightAfterTheGridSize) {
  const std::string_view a[] = {"a"};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  surfgrid::SurfgridParams p = params();
  p.grid_size = 0;
  p.offset = std::numeric_limits<double>::quiet_NaN();
  // grid_size 0 is refused even when the offset is NaN, so the grid size is checked first.
  const auto no_grid = prepare_batch_meshes({{"a", quad(0, 0)}}, p, nullptr, false, ~0ull);
  // The kind first: a count that goes through says so, where error() would only throw.
  const auto no_grid_count = count_batch_sensors(no_grid.context, a);
  // ok() is checked first, so value() is only read in the failure message when a count actually
  // went through.
  ASSERT_FALSE(no_grid_count.ok()) << "grid_size 0 counted " << no_grid_count.value().sensors << " sensors";
  EXPECT_EQ(no_grid_count.error(), "grid_size must be finite and greater than 0");
  p.grid_size = 1;
  // Each of NaN, +inf and -inf is refused with the offset message once the grid size is valid.
  for (const double offset : {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf}) {
    p.offset = offset;
    const auto prepared = prepare_batch_meshes({{"a", quad(0, 0)}}, p, nullptr, false, ~0ull);
    const auto counted = count_batch_sensors(prepared.context, a);
    ASSERT_FALSE(counted.ok()) << "offset " << offset << " counted " << counted.value().sensors << " sensors";
    EXPECT_EQ(counted.error(), "offset must be finite") << offset;
  }
}

}  // namespace
}  // namespace om::surface_batch
