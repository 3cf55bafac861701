/*
 * Checks the identity of site tiles: per-tile presence bits for each layer, plus hashes of the
 * geometries and context groups, from layer_group_hash, tile_identity and site_identity. Expected
 * hashes are rebuilt independently with leaf and group from coordinates moved into each tile's
 * frame. site_identity fills digest cells in the SiteState that later calls read, so the tests
 * check that one or many threads, repeated calls, failed allocations and the site_tile_layers path
 * all give the same answer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "hash/content_hash.h"
#include "site/tile_identity.h"
#include "support/all_or_nothing.h"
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

// Builds a MeshView; nullopt indices means the mesh has none.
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

  // No layer and an empty layer both hash to "".
  EXPECT_EQ(layer_group_hash(std::nullopt), "");
  EXPECT_EQ(layer_group_hash(layer({})), "");
  // One mesh without indices, or one with indices but no coordinates, makes the whole group ""
  // instead of hashing the rest.
  EXPECT_EQ(layer_group_hash(layer({view(kTriangle, corners), view(moved, std::nullopt)})), "");
  EXPECT_EQ(layer_group_hash(layer({view(kTriangle, corners), view({}, corners)})), "");
  // Empty coordinates with an empty index list still hash, as one leaf.
  EXPECT_EQ(layer_group_hash(layer({view({}, std::vector<std::uint32_t>{})})),
            group({leaf({}, {})}));
  const std::vector<double> far{100000, 0, 0, 1, 0, 0, 0, 1, 0};
  // A coordinate of 100000 also makes the group "".
  EXPECT_EQ(layer_group_hash(layer({view(far, corners)})), "");

  const std::string ab = layer_group_hash(layer({view(kTriangle, corners), view(moved, corners)}));
  EXPECT_EQ(ab, group({leaf(kTriangle, corners), leaf(moved, corners)}));
  // Mesh order does not change the hash, but a repeated mesh does.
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
  // Tile 0 gets an entry in all five layers, tile 1 in none.
  b.vegetation({entries(1), entries(0)});
  b.ground_materials({entries(2), entries(0)});
  const SiteState state = b.build();
  // All five presence bits give 31; tile 1 has none and gives 0.
  EXPECT_EQ(tile_identity(state, 0).value().present, 31);
  EXPECT_EQ(tile_identity(state, 1).value().present, 0);

  StateBuilder only_vegetation;
  // With geometries and context turned off, vegetation sets only its own bit.
  only_vegetation.tile().no_geometries().no_context().vegetation({entries(3)});
  EXPECT_EQ(tile_identity(only_vegetation.build(), 0).value().present, kPresentVegetation);
}

// Three tiles over shared buildings, the first in the site frame, the others moved and scaled.
SiteState three_tiles() {
  StateBuilder b;
  // Tile 0 keeps the site frame. Tile 1 scales x by 0.75 and shifts by -512 in x and -3 in y; tile
  // 2 scales by 1.25 and shifts x by 10.
  b.tile().tile(0.75, -512.0, -3.0).tile(1.25, 10.0, 0.0);
  b.building({"a", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {0, 1, 2});
  b.building({"b", kTriangle}, {1, 2});
  // c has ten values, but its digest covers only the first nine.
  b.context({"c", {10, 20, 30, 40, 50, 60, 70, 80, 90, 1}}, {0, 2});
  return b.build();
}

TEST(SiteIdentity, HashesAreTheTileFrameDigestsComposed) {
  const SiteState state = three_tiles();
  auto identity = site_identity(state, 0, 3);
  ASSERT_TRUE(identity);
  const std::vector<std::uint32_t> corners{0, 1, 2};
  // a in tile 1: x becomes 0.75*x - 512, y becomes y - 3, and z stays. Example: (1, 2, 3) becomes
  // (-511.25, -1, 3).
  const std::vector<double> a1{0.75 * 1 - 512, 2 - 3.0, 3, 0.75 * 4 - 512, 5 - 3.0, 6,
                               0.75 * 7 - 512, 8 - 3.0, 9};
  const std::vector<double> b1{0 * 0.75 - 512, -3, 0, 0.75 - 512, -3, 0, -512, -2, 0};
  // Tiles 0 and 2 hold buildings and c, giving 3; tile 1 holds buildings only, giving 1.
  EXPECT_EQ(identity.value().present, (std::vector<std::uint8_t>{3, 1, 3}));
  // Two hashes per tile, geometries then context.
  ASSERT_EQ(identity.value().hashes.size(), 6u);
  EXPECT_EQ(identity.value().hashes[0], group({leaf({1, 2, 3, 4, 5, 6, 7, 8, 9}, corners)}));
  EXPECT_EQ(identity.value().hashes[1], group({leaf({10, 20, 30, 40, 50, 60, 70, 80, 90}, corners)}));
  EXPECT_EQ(identity.value().hashes[2], group({leaf(a1, corners), leaf(b1, corners)}));
  // Tile 1 has no context, so its context hash is "".
  EXPECT_EQ(identity.value().hashes[3], "");
}

TEST(SiteIdentity, SameAnswerAtOneAndManyThreadsAndCellsFilledOnce) {
  const SiteState state = three_tiles();
  auto parallel = site_identity(state, 0, 3);
  ASSERT_TRUE(parallel);
  // The first identity has filled every geometries cell of the state.
  for (const auto& cells : state.layers.geometries_cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_TRUE(cells[i].filled());
  }
  const SiteState fresh = three_tiles();
  ThreadLimit one(1);
  // A fresh state on one thread with the sequential policy must give the same bits and hashes.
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

// A site only ever fills its digest cells, each once and with the one answer: an identity that
// meets a failed allocation leaves no cell half made, and its retry answers as a site that never
// failed.
TEST(SiteIdentity, AFailedAllocationLeavesTheCellsForTheRetry) {
  test_alloc::StatefulSteps<SiteState> steps;
  steps.make = [] { return std::make_unique<SiteState>(three_tiles()); };
  const auto identity = [](std::uint64_t start, std::uint64_t end) {
    return [start, end](SiteState& state, std::string& answer) {
      auto made = site_identity(state, start, end);
      if (!made) return void(answer += made.error());
      for (const std::uint8_t p : made.value().present) answer += static_cast<char>('0' + p);
      for (const std::string& h : made.value().hashes) (answer += ' ') += h;
    };
  };
  // Tiles 1..2 first, then 0..3, so the second step meets cells the first one filled.
  steps.steps = {identity(1, 2), identity(0, 3)};
  steps.reading = [](const SiteState&) { return std::string(); };  // cells are read by the answers
  EXPECT_GT(test_alloc::expect_steps_all_or_nothing(steps), 0u);
}

TEST(SiteIdentity, RangesAndTheLowestFailingTile) {
  const SiteState state = three_tiles();
  // Ranges are half-open: 3..3 is empty and accepted, while an end past 3 or a start after the end
  // is refused.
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
  // x (a building in tile 1) and y (context in tiles 1 and 2) are taken out of their groups, so
  // identities that reach them fail.
  b.forget("x").forget("y");
  const SiteState failing = b.build();
  // Tile 1 fails first, with geometries checked before context, so x is reported.
  EXPECT_EQ(site_identity(failing, 0, 3).error(),
            "geometries: the prepared site names x but the group does not hold it");
  // Starting at tile 2, only y is reached.
  EXPECT_EQ(site_identity(failing, 2, 3).error(),
            "context-geometry: the prepared site names y but the group does not hold it");
  // Tile 0 reaches neither x nor y.
  EXPECT_TRUE(site_identity(failing, 0, 1));
}

// The identity walks the site directly; it must answer what the tile's layers answer, whichever
// of the two reaches the cells first.
TEST(SiteIdentity, AnswersWhatTheTileLayersAnswer) {
  // A fixed seed makes the random states the same on each run.
  std::mt19937_64 rng(42);
  auto pick = [&](std::uint64_t n) { return rng() % n; };
  int hashed = 0;
  for (int round = 0; round < 30; ++round) {
    StateBuilder b;
    const std::size_t tiles = 1 + pick(3);
    for (std::size_t t = 0; t < tiles; ++t) {
      const double scales[] = {1.0, 0.75, 1.0000001};
      const double offsets[] = {0.0, -0.0, -512.0, 3.5};
      b.tile(scales[pick(3)], offsets[pick(4)], offsets[pick(4)]);
    }
    for (int group = 0; group < 2; ++group) {
      for (std::uint64_t i = 0, n = pick(6); i < n; ++i) {
        std::vector<double> xyz;
        // 7 values are not whole triples and 0 is empty, alongside whole-triple meshes.
        const std::uint64_t counts[] = {9, 9, 9, 12, 7, 0};
        for (std::uint64_t v = 0, count = counts[pick(6)]; v < count; ++v) {
          const double values[] = {-0.0, 1.0, 250.5, 99999.9, -7.25};
          xyz.push_back(values[pick(5)]);
        }
        std::optional<std::vector<std::uint32_t>> indices;
        // One mesh in ten has no indices.
        if (pick(10) != 0) indices = std::vector<std::uint32_t>{0, 1, 2};
        std::vector<std::size_t> in;
        for (std::size_t t = 0; t < tiles; ++t) {
          if (pick(3) != 0) in.push_back(t);
        }
        // Keys come from four letters, so ids repeat within and across groups.
        testing::TestMesh mesh{std::string(1, static_cast<char>('a' + pick(4))), xyz, indices};
        if (group == 0) {
          b.building(mesh, in);
        } else {
          b.context(mesh, in);
        }
      }
    }
    // Two identical states, so on each pass either path fills the cells of its own state first.
    const SiteState direct = b.build();
    const SiteState through_layers = b.build();
    for (std::size_t t = 0; t < tiles; ++t) {
      // Twice each: the second answer reads cells the other path filled.
      for (int pass = 0; pass < 2; ++pass) {
        auto identity = tile_identity(pass == 0 ? direct : through_layers, t);
        auto layers = site_tile_layers(pass == 0 ? through_layers : direct, t, LayerSelection::All);
        ASSERT_TRUE(identity && layers);
        EXPECT_EQ(identity.value().present, presence_mask(layers.value()));
        EXPECT_EQ(identity.value().geometries_hash, layer_group_hash(layers.value().geometries));
        EXPECT_EQ(identity.value().context_hash, layer_group_hash(layers.value().context));
        hashed += !identity.value().geometries_hash.empty() + !identity.value().context_hash.empty();
      }
    }
  }
  // Requires enough non-empty hashes that the comparison covers more than "".
  EXPECT_GT(hashed, 20) << hashed;
}

}  // namespace
}  // namespace om::site
