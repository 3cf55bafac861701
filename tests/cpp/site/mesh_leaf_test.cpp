/*
 * Tests how per-entity mesh leaves are made, how a hash cell is filled only once, how leaves roll
 * up into a group hash that ignores order, how a JSON wire mesh is read, and how mesh ids are
 * sorted by UTF-16. mesh_leaf takes packed coordinates, an optional index list and an optional
 * cell, and returns either a hex digest or nothing. compose_group_hash rolls leaves up at tile
 * level.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hash/content_hash.h"
#include "json/js_writer.h"
#include "json/json_reader.h"
#include "site/mesh_leaf.h"

namespace om::site {
namespace {

// One triangle with three vertices and nine packed values, used as the reference mesh throughout.
const std::vector<double> kTriangle{0, 0, 0, 1, 0, 0, 0, 1, 0};
const std::vector<std::uint32_t> kCorners{0, 1, 2};

// A leaf needs an index list whose indices all point at existing vertices. No list, index 3 with
// only three vertices, empty coordinates with corners, or a vertex at 100000 each give no leaf.
// Empty coordinates with an empty list still hash, as the empty mesh.
TEST(MeshLeaf, NoLeafWithoutIndicesPastTheVerticesOrOutOfTileRange) {
  EXPECT_TRUE(mesh_leaf(kTriangle, &kCorners, nullptr).has_value());
  EXPECT_FALSE(mesh_leaf(kTriangle, nullptr, nullptr).has_value());
  const std::vector<std::uint32_t> past{0, 1, 3};
  EXPECT_FALSE(mesh_leaf(kTriangle, &past, nullptr).has_value());
  EXPECT_FALSE(mesh_leaf({}, &kCorners, nullptr).has_value());
  const std::vector<std::uint32_t> none;
  EXPECT_EQ(mesh_leaf({}, &none, nullptr),
            hash::hex_digest(hash::entity_mesh_digest({}, {}).value()));
  const std::vector<double> far{100000, 0, 0, 1, 0, 0, 0, 1, 0};
  EXPECT_FALSE(mesh_leaf(far, &kCorners, nullptr).has_value());
}

// Eight threads race on one cell, and the counter proves the maker ran exactly once.
TEST(MeshLeaf, CellIsFilledOnceAndKeepsItsFirstAnswer) {
  MeshHashCell cell;
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      cell.get([&] {
        ++made;
        return mesh_digest(kTriangle, &kCorners);
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  // A later caller's values are never looked at once the cell is filled.
  EXPECT_EQ(mesh_leaf({}, nullptr, &cell), mesh_leaf(kTriangle, &kCorners, nullptr));
}

// Swapping a and b leaves the hash unchanged, but a repeated b changes it, so repeats count. An
// empty list or any missing leaf gives no hash, and one leaf equals compose_hashes at Tile level.
TEST(MeshLeaf, GroupHashIgnoresOrderCountsRepeatsAndNeedsEveryLeaf) {
  const auto a = mesh_leaf(kTriangle, &kCorners, nullptr);
  const std::vector<double> moved{5, 0, 0, 1, 0, 0, 0, 1, 0};
  const auto b = mesh_leaf(moved, &kCorners, nullptr);
  using Leaves = std::vector<std::optional<std::string>>;
  EXPECT_FALSE(compose_group_hash(Leaves{}).has_value());
  EXPECT_FALSE(compose_group_hash(Leaves{a, std::nullopt}).has_value());
  EXPECT_EQ(compose_group_hash(Leaves{a, b}), compose_group_hash(Leaves{b, a}));
  EXPECT_NE(compose_group_hash(Leaves{a, b}), compose_group_hash(Leaves{a, b, b}));
  EXPECT_EQ(compose_group_hash(Leaves{a}),
            hash::compose_hashes(std::vector<std::string>{*a}, hash::ComposeLevel::Tile).value());
}

TEST(MeshLeaf, JsonMeshDigestReadsTheWireMesh) {
  const std::string text = R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]})";
  auto doc = json::parse(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(json_mesh_digest(doc.value().root()), mesh_digest(kTriangle, &kCorners));
  // Each bad input lacks something: one vertex cannot serve indices 0..2, a bare array has no
  // members, and the last has no coordinates.
  for (const std::string bad : {R"({"coordinates":[0,0,0],"indices":[0,1,2]})", R"([1])",
                                R"({"indices":[0,1,2]})"}) {
    auto d = json::parse(bad);
    ASSERT_TRUE(d);
    EXPECT_FALSE(json_mesh_digest(d.value().root()).has_value()) << bad;
  }
}

// Expected order: "B" before "a" before "b", then the four-byte id ahead of the three-byte one.
// That is UTF-16 code-unit order, which is not byte order here. The two equal "a" ids keep their
// input order, 1 then 5.
TEST(SortMeshIds, Utf16OrderStableAtBothSizes) {
  const std::vector<std::string> ids{"b", "a", "B", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "a"};
  std::vector<std::uint64_t> order{0, 1, 2, 3, 4, 5};
  sort_mesh_ids(order, ids);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 1, 5, 0, 4, 3}));

  // Above 20 entries the merge sort gives the insertion sort's order.
  std::vector<std::string> many;
  // i*7%6 cycles through all six ids, so 45 entries hold many repeats and pass the 20-entry
  // threshold.
  for (int i = 0; i < 45; ++i) many.push_back(ids[static_cast<std::size_t>(i * 7 % 6)]);
  std::vector<std::uint64_t> big(many.size());
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = i;
  sort_mesh_ids(big, many);
  // Neighbours must never be out of utf16_less order, and equal ids must keep ascending input
  // index, which shows the sort is stable.
  for (std::size_t i = 1; i < big.size(); ++i) {
    const bool same = many[big[i - 1]] == many[big[i]];
    EXPECT_TRUE(same ? big[i - 1] < big[i] : !json::utf16_less(many[big[i]], many[big[i - 1]]));
  }
}

}  // namespace
}  // namespace om::site
