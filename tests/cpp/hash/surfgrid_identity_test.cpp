/*
 * Tests build_surfgrid_buffers, which turns a per-sensor SurfaceSynthesis and SurfgridParams into
 * flat buffers and a sensor layout hash. two_sensors and params give a fixed two-sensor input that
 * each test copies and then alters. The first test checks that points and normals become three
 * doubles per sensor, that cell triangle lists become one array with running offsets, and that
 * frames and the culled count are carried over. It also checks that the layout hash equals
 * sensor_layout_digest over the entity leaves and the terrain mesh's hex digest, or over no
 * terrain. The second test covers absent and empty cell lists and the two refusals.
 */
#include <gtest/gtest.h>

#include "hash/content_hash.h"
#include "hash/layout_hash.h"
#include "hash/surfgrid_identity.h"

namespace om::hash {
namespace {

using surfgrid::SurfaceSynthesis;
using surfgrid::SurfgridParams;

// The frame type is synthesis's own; a move-only stand-in shows frames are moved, never read.
struct Frame {
  std::unique_ptr<int> data;
};

// A 64-character entity hash that the build accepts. The one-character "x" in CellTriangleEdges is
// refused through malformed_hash.
const std::string kLeaf(64, 'a');

SurfaceSynthesis<Frame> two_sensors() {
  SurfaceSynthesis<Frame> s;
  s.points = {{1, 2, 3}, {4, 5, 6}};
  s.normals = {{0, 0, 1}, {1, 0, 0}};
  // Sensor 0 has one triangle of 9 floats and sensor 1 has none, which is where the expected
  // offsets 0, 9, 9 come from.
  s.cell_tris = std::vector<std::vector<float>>{std::vector<float>(9, 1.f), {}};
  s.frames.push_back({std::make_unique<int>(7)});
  s.entity_hashes = {kLeaf};
  s.warnings = {"w"};
  s.culled_below_terrain = 3;
  return s;
}

SurfgridParams params() {
  SurfgridParams p;
  p.grid_size = 1;
  p.offset = 0.5;
  p.max_sensors = 100;
  return p;
}

TEST(SurfgridBuffers, FlattensAndCarriesTheLayoutHash) {
  const std::vector<double> coords = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<std::uint32_t> idx = {0, 1, 2};
  const std::optional<surfgrid::TerrainEntry> terrain = surfgrid::TerrainEntry{coords, idx};
  auto r = build_surfgrid_buffers(two_sensors(), params(), terrain);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& b = r.value();
  EXPECT_EQ(b.points, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(b.normals, (std::vector<double>{0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(b.cell_tris->size(), 9u);
  // There is one leading 0 and then one running total per sensor: 0, 0+9 after sensor 0, and 9+0
  // after sensor 1.
  EXPECT_EQ(*b.cell_tris_offsets, (std::vector<std::uint32_t>{0, 9, 9}));
  EXPECT_FALSE(b.cell_area.has_value());
  EXPECT_EQ(*b.frames.at(0).data, 7);
  EXPECT_EQ(b.culled_below_terrain, 3u);
  // The terrain enters the layout hash as the hex of its mesh digest, taken over the same double
  // coordinates and indices that were passed as TerrainEntry.
  const std::string terrain_hash = hash::hex_digest(hash::entity_mesh_digest(coords, idx).value());
  const std::string_view leaves[] = {kLeaf};
  EXPECT_EQ(b.sensor_layout_hash, hash::sensor_layout_digest(leaves, terrain_hash, params()).value());
  auto no_terrain = build_surfgrid_buffers(two_sensors(), params(), std::nullopt);
  EXPECT_EQ(no_terrain.value().sensor_layout_hash,
            hash::sensor_layout_digest(leaves, std::nullopt, params()).value());
}

TEST(SurfgridBuffers, CellTriangleEdges) {
  auto none = two_sensors();
  none.cell_tris.reset();
  auto r = build_surfgrid_buffers(std::move(none), params(), std::nullopt);
  EXPECT_FALSE(r.value().cell_tris.has_value());
  EXPECT_FALSE(r.value().cell_tris_offsets.has_value());

  auto zero = two_sensors();
  zero.points.clear();
  zero.normals.clear();
  zero.cell_tris = std::vector<std::vector<float>>{};
  auto z = build_surfgrid_buffers(std::move(zero), params(), std::nullopt);
  EXPECT_TRUE(z.value().cell_tris->empty());
  // With zero sensors the offsets still hold the single leading 0.
  EXPECT_EQ(*z.value().cell_tris_offsets, std::vector<std::uint32_t>{0});

  // Sensor 1 gets 10 floats, which is not a whole number of 9-float triangles, so the build is
  // refused and the message names that span.
  auto bad = two_sensors();
  (*bad.cell_tris)[1] = std::vector<float>(10);
  EXPECT_EQ(build_surfgrid_buffers(std::move(bad), params(), std::nullopt).error().message(),
            "cell triangle span 10 is not a multiple of 9");

  auto bad_hash = two_sensors();
  bad_hash.entity_hashes = {"x"};
  EXPECT_EQ(build_surfgrid_buffers(std::move(bad_hash), params(), std::nullopt).error().message(),
            hash::malformed_hash("x").message());
}

}  // namespace
}  // namespace om::hash
