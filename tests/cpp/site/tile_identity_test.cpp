#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "hash/content_hash.h"
#include "site/tile_identity.h"
#include "tile_layers_fixture.h"

namespace om::site {
namespace {

using testing::kTriangle;
using testing::StateBuilder;

// The oracle: the entity digest of tile-frame values, composed at tile level.
std::string leaf(const std::vector<double>& xyz, const std::vector<std::uint32_t>& indices) {
  return hash::hex_digest(hash::entity_mesh_digest(xyz, indices).value());
}
std::string group(std::vector<std::string> leaves) {
  return hash::compose_hashes(leaves, hash::ComposeLevel::Tile).value();
}

MeshView view(std::vector<double> xyz, std::optional<std::vector<std::uint32_t>> indices) {
  MeshView v;
  v.coordinates = std::move(xyz);
  v.indices = std::move(indices);
  return v;
}

TEST(LayerGroupHash, EveryMeshOrNothing) {
  const std::vector<std::uint32_t> corners{0, 1, 2};
  const std::vector<double> moved{5, 0, 0, 1, 0, 0, 0, 1, 0};
  using Layer = std::optional<std::vector<MeshView>>;
  auto layer = [&](std::vector<MeshView> views) { return Layer(std::move(views)); };

  EXPECT_EQ(layer_group_hash(std::nullopt), "");
  EXPECT_EQ(layer_group_hash(layer({})), "");
  EXPECT_EQ(layer_group_hash(layer({view(kTriangle, corners), view(moved, std::nullopt)})), "");
  EXPECT_EQ(layer_group_hash(layer({view(kTriangle, corners), view({}, corners)})), "");
  EXPECT_EQ(layer_group_hash(layer({view({}, std::vector<std::uint32_t>{})})),
            group({leaf({}, {})}));
  const std::vector<double> far{100000, 0, 0, 1, 0, 0, 0, 1, 0};
  EXPECT_EQ(layer_group_hash(layer({view(far, corners)})), "");

  const std::string ab = layer_group_hash(layer({view(kTriangle, corners), view(moved, corners)}));
  EXPECT_EQ(ab, group({leaf(kTriangle, corners), leaf(moved, corners)}));
  EXPECT_EQ(layer_group_hash(layer({view(moved, corners), view(kTriangle, corners)})), ab);
  EXPECT_NE(layer_group_hash(
                layer({view(moved, corners), view(kTriangle, corners), view(moved, corners)})),
            ab);
}

TEST(TileIdentity, PresenceBitsFollowNonEmptyLayers) {
  auto entries = [](std::size_t n) {
    std::vector<LayerTextEntry> e;
    for (std::size_t i = 0; i < n; ++i) e.push_back({"k" + std::to_string(i), "1", "1"});
    return e;
  };
  terrain::TileTerrainEntry ground;
  ground.key = "g";
  ground.coordinates = kTriangle;
  ground.indices = {0, 1, 2};
  StateBuilder b;
  b.tile().tile();
  b.building({"a", kTriangle}, {0});
  b.context({"c", kTriangle}, {0});
  b.terrain({{ground}, {}});
  b.vegetation({entries(1), entries(0)});
  b.ground_materials({entries(2), entries(0)});
  const SiteState state = b.build();
  EXPECT_EQ(tile_identity(state, 0).value().present, 31);
  EXPECT_EQ(tile_identity(state, 1).value().present, 0);

  StateBuilder only_vegetation;
  only_vegetation.tile().no_geometries().no_context().vegetation({entries(3)});
  EXPECT_EQ(tile_identity(only_vegetation.build(), 0).value().present, kPresentVegetation);
}

// Three tiles over shared buildings, the first in the site frame, the others moved and scaled.
SiteState three_tiles() {
  StateBuilder b;
  b.tile().tile(0.75, -512.0, -3.0).tile(1.25, 10.0, 0.0);
  b.building({"a", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {0, 1, 2});
  b.building({"b", kTriangle}, {1, 2});
  b.context({"c", {10, 20, 30, 40, 50, 60, 70, 80, 90, 1}}, {0, 2});
  return b.build();
}

TEST(SiteIdentity, HashesAreTheTileFrameDigestsComposed) {
  const SiteState state = three_tiles();
  auto identity = site_identity(state, 0, 3);
  ASSERT_TRUE(identity);
  const std::vector<std::uint32_t> corners{0, 1, 2};
  const std::vector<double> a1{0.75 * 1 - 512, 2 - 3.0, 3, 0.75 * 4 - 512, 5 - 3.0, 6,
                               0.75 * 7 - 512, 8 - 3.0, 9};
  const std::vector<double> b1{0 * 0.75 - 512, -3, 0, 0.75 - 512, -3, 0, -512, -2, 0};
  EXPECT_EQ(identity.value().present, (std::vector<std::uint8_t>{3, 1, 3}));
  ASSERT_EQ(identity.value().hashes.size(), 6u);
  EXPECT_EQ(identity.value().hashes[0], group({leaf({1, 2, 3, 4, 5, 6, 7, 8, 9}, corners)}));
  EXPECT_EQ(identity.value().hashes[1], group({leaf({10, 20, 30, 40, 50, 60, 70, 80, 90}, corners)}));
  EXPECT_EQ(identity.value().hashes[2], group({leaf(a1, corners), leaf(b1, corners)}));
  EXPECT_EQ(identity.value().hashes[3], "");
}

TEST(SiteIdentity, SameAnswerAtOneAndManyThreadsAndCellsFilledOnce) {
  const SiteState state = three_tiles();
  auto parallel = site_identity(state, 0, 3);
  ASSERT_TRUE(parallel);
  for (const auto& cells : state.layers.geometries_cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_TRUE(cells[i].filled());
  }
  const SiteState fresh = three_tiles();
  ThreadLimit one(1);
  auto sequential = site_identity(fresh, 0, 3, ExecutionPolicy::Sequential);
  ASSERT_TRUE(sequential);
  EXPECT_EQ(parallel.value().present, sequential.value().present);
  EXPECT_EQ(parallel.value().hashes, sequential.value().hashes);
  // Later answers read the cells: the same result, whatever they would compute now.
  auto again = site_identity(state, 1, 3);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().hashes,
            std::vector<std::string>(parallel.value().hashes.begin() + 2,
                                     parallel.value().hashes.end()));
}

TEST(SiteIdentity, RangesAndTheLowestFailingTile) {
  const SiteState state = three_tiles();
  auto empty = site_identity(state, 3, 3);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().present.empty());
  EXPECT_TRUE(empty.value().hashes.empty());
  EXPECT_EQ(site_identity(state, 0, 4).error(),
            "tiles 0..4 are not a range of the 3 tiles the site was assigned over");
  EXPECT_EQ(site_identity(state, 2, 1).error(),
            "tiles 2..1 are not a range of the 3 tiles the site was assigned over");

  StateBuilder b;
  b.tile().tile().tile();
  b.building({"ok", kTriangle}, {0, 1, 2});
  b.building({"x", kTriangle}, {1});
  b.context({"y", kTriangle}, {1, 2});
  b.forget("x").forget("y");
  const SiteState failing = b.build();
  EXPECT_EQ(site_identity(failing, 0, 3).error(),
            "geometries: the prepared site names x but the group does not hold it");
  EXPECT_EQ(site_identity(failing, 2, 3).error(),
            "context-geometry: the prepared site names y but the group does not hold it");
  EXPECT_TRUE(site_identity(failing, 0, 1));
}

}  // namespace
}  // namespace om::site
