/*
 * Tests site_artifacts_range, check_ground_cap and place_site_archives against a four-tile site
 * made with StateBuilder. four_tiles gives tile 2 a building with no index list and tile 3 a
 * 500001-triangle ground entry, so a range over both shows which refusal is reported. A refusal
 * from the lowest failing tile wins unless the running size limit is crossed first. The last test
 * runs the same range in parallel, sequentially and split at tile 1, and uses archives_of to
 * compare the packed bytes of the whole run with the two halves joined.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "site/tile_identity.h"
#include "site/tile_layers_fixture.h"
#include "site_artifacts/site_artifacts.h"

namespace om::artifacts {
namespace {

using site::testing::kTriangle;
using site::testing::StateBuilder;

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
const ArtifactLimits kLimits{kMax32, kMax32, kMax32, 16384};

// The coordinates are one triangle, and the index triple 0,1,2 is repeated `triangles` times, so
// ground("g", 2) has 6 indices and counts as 2 triangles.
terrain::TileTerrainEntry ground(std::string key, std::size_t triangles) {
  terrain::TileTerrainEntry e;
  e.key = std::move(key);
  e.coordinates = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (std::size_t t = 0; t < triangles; ++t) e.indices.insert(e.indices.end(), {0, 1, 2});
  return e;
}

// Each count n becomes one view with 3*n zero indices; with_unindexed adds a view whose index list
// is left unset.
std::optional<std::vector<site::MeshView>> ground_layer(std::vector<std::size_t> triangles,
                                                        bool with_unindexed) {
  std::vector<site::MeshView> views;
  for (std::size_t n : triangles) {
    site::MeshView& v = views.emplace_back();
    v.indices = std::vector<std::uint32_t>(3 * n, 0);
  }
  if (with_unindexed) views.emplace_back();  // a mesh without an index list counts nothing
  return views;
}

// The layers give 250000+250000 = 500000 triangles, which is exactly the cap and passes, and
// 250000+250001 = 500001, which fails.
TEST(CheckGroundCap, SumsTrianglesOfIndexedMeshesAgainstTheCap) {
  EXPECT_TRUE(check_ground_cap(std::nullopt));
  EXPECT_TRUE(check_ground_cap(ground_layer({250000, 250000}, true)));
  auto over = check_ground_cap(ground_layer({250000, 250001}, true));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "ground_geometry has 500001 triangles, exceeding the 500000 cap");
  // A trailing partial triangle is dropped per mesh.
  auto partial = ground_layer({500000}, false);
  (*partial)[0].indices->push_back(0);
  // 3*500000+1 = 1500001 indices floor to 500000 whole triangles, which equals the cap, so the
  // layer passes.
  EXPECT_TRUE(check_ground_cap(partial));
}

// Four tiles, tile 2 (and 3, with the cap) failing; every tile has a member of its own.
StateBuilder four_tiles() {
  StateBuilder b;
  b.tile().tile(1.0, -5.0, 2.0).tile().tile();
  // Building a is a member of tiles 0 and 1.
  b.building({"a", kTriangle}, {0, 1});
  b.building({"b", {0, 0, 0, 2, 0, 0, 0, 2, 0}}, {1, 2, 3});
  // Building c has no index list, which is the refusal expected for tile 2.
  b.building({"c", kTriangle, std::nullopt}, {2});
  b.context({"k", kTriangle}, {0, 3});
  // One terrain list per tile: tile 0 gets 2 ground triangles, tiles 1 and 2 get none, and tile 3
  // gets 500001, one over the cap.
  b.terrain({{ground("g", 2)}, {}, {}, {ground("g", 500001)}});
  return b;
}

// The buffer is sized to range.size before place_site_archives writes every archive of the range
// into it.
std::vector<std::uint8_t> archives_of(SiteArtifacts& range) {
  std::vector<std::uint8_t> out(range.size);
  place_site_archives(range, out);
  return out;
}

TEST(SiteArtifactsRange, TheLowestFailingTileIsTheAnswer) {
  const site::SiteState state = four_tiles().build();
  // Tiles 2 and 3 both fail, but the reported error is the one for tile 2.
  auto r = site_artifacts_range(state, 0, 4, kLimits, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tile t2: geometries mesh c has no readable coordinates and indices to pack");
  auto cap = site_artifacts_range(state, 3, 4, kLimits, false);
  ASSERT_FALSE(cap);
  EXPECT_EQ(cap.error(), "tile t3: ground_geometry has 500001 triangles, exceeding the 500000 cap");
  // An end of 5 lies past the 4 assigned tiles, so the whole range is refused without naming a
  // tile.
  auto range = site_artifacts_range(state, 2, 5, kLimits, false);
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error(), "tiles 2..5 are not a range of the 4 tiles the site was assigned over");
  // The first limit field is kMax32 + 1, so the range fails at its first tile, t0.
  auto limit = site_artifacts_range(state, 0, 2, {kMax32 + 1, 0, 0, 0}, false);
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error(), "tile t0: maxTotalBytes must be a non-negative uint32 integer");
  // An empty range looks at no limit.
  auto empty = site_artifacts_range(state, 4, 4, {kMax32 + 1, 0, 0, 0}, true);
  // For an empty range, offsets holds only its leading 0 and there are no frames.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().offsets, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(empty.value().frame_byte_lengths.empty());
}

TEST(SiteArtifactsRange, TheSizeLimitIsTestedAsEachArchiveIsAppended) {
  const site::SiteState state = four_tiles().build();
  auto two = site_artifacts_range(state, 0, 2, kLimits, false);
  ASSERT_TRUE(two) << two.error();
  // offsets[i] is where tile i's archive starts, so offsets[1] is tile 0's size and offsets[2] is
  // the total for tiles 0 and 1.
  const std::uint64_t first = two.value().offsets[1];
  const std::uint64_t both = two.value().offsets[2];
  // Reached at tile 1, before tile 2's refusal.
  auto reached = site_artifacts_range(state, 0, 3, kLimits, false, ExecutionPolicy::Parallel,
                                      both - 1);
  // A limit of both - 1 is crossed when tile 1's archive is appended, which comes before tile 2 is
  // refused.
  ASSERT_FALSE(reached);
  EXPECT_EQ(reached.error(), "the site's artifacts exceed 4 GiB");
  // Not reached before tile 2, whose refusal wins.
  auto refused = site_artifacts_range(state, 0, 3, kLimits, false, ExecutionPolicy::Parallel, both);
  // With the limit equal to both, tiles 0 and 1 fit, so tile 2's own refusal is the error.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("tile t2: ", 0), 0u);
  // Exactly at the limit passes.
  EXPECT_TRUE(site_artifacts_range(state, 0, 1, kLimits, false, ExecutionPolicy::Parallel, first));
  EXPECT_FALSE(
      site_artifacts_range(state, 0, 1, kLimits, false, ExecutionPolicy::Parallel, first - 1));
}

TEST(SiteArtifactsRange, ColumnsMatchIdentityAndDoNotDependOnThreadsOrSplits) {
  const site::SiteState state = four_tiles().build();
  auto whole = site_artifacts_range(state, 0, 2, kLimits, true);
  ASSERT_TRUE(whole) << whole.error();
  SiteArtifacts& w = whole.value();
  auto identity = site::site_identity(state, 0, 2);
  ASSERT_TRUE(identity);
  EXPECT_EQ(w.present, identity.value().present);
  EXPECT_EQ(w.mesh_group_hashes, identity.value().hashes);
  // Tile 0 has building a, context k and ground g, so all three presence bits are set.
  EXPECT_EQ(w.present[0], site::kPresentGeometries | site::kPresentContextGeometry |
                              site::kPresentGroundGeometry);
  // Tile 0 counts a, k and g as 3 meshes; tile 1 counts a and b as 2, because k belongs only to
  // tiles 0 and 3.
  EXPECT_EQ(w.mesh_counts, (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(w.encodings, (std::vector<std::string>{"zip-store", "zip-store"}));
  for (std::size_t i = 0; i < 2; ++i) {
    // Each archive's span in offsets is its frame length plus a fixed 124 bytes.
    EXPECT_EQ(w.offsets[i + 1] - w.offsets[i], w.frame_byte_lengths[i] + 124);
  }

  auto sequential = site_artifacts_range(state, 0, 2, kLimits, true, ExecutionPolicy::Sequential);
  auto head = site_artifacts_range(state, 0, 1, kLimits, true);
  auto tail = site_artifacts_range(state, 1, 2, kLimits, true);
  ASSERT_TRUE(sequential && head && tail);
  EXPECT_EQ(sequential.value().artifact_digests, w.artifact_digests);
  EXPECT_EQ(head.value().content_digests[0], w.content_digests[0]);
  EXPECT_EQ(tail.value().artifact_digests[0], w.artifact_digests[1]);
  // tail's offsets start from 0 for tile 1, so head's size plus tail's size gives the whole run's
  // end offset.
  EXPECT_EQ(tail.value().offsets[1] + head.value().offsets[1], w.offsets[2]);
  const std::vector<std::uint8_t> all = archives_of(w);
  std::vector<std::uint8_t> parts = archives_of(head.value());
  const std::vector<std::uint8_t> rest = archives_of(tail.value());
  parts.insert(parts.end(), rest.begin(), rest.end());
  // The bytes of the whole run must equal head's archive followed by tail's.
  EXPECT_EQ(all, parts);
  EXPECT_EQ(archives_of(sequential.value()), all);
}

}  // namespace
}  // namespace om::artifacts
