/*
 * Tests `site_tile_layers`, which turns one tile of a `SiteState` into per-group mesh views for a
 * `LayerSelection`, along with the text groups' value caches and `check_tile_range`. Each test
 * builds a state with `StateBuilder`, asks for one tile and checks which layers exist, the view
 * order, the coordinates after the tile's affine, each view's document entry, its indices and its
 * cell. Refusals come back as error texts, which the tests compare word for word.
 * `group_value_sorted` and `group_value_in_order` read a layer's texts on first use and keep the
 * result in the group.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "json/compact_writer.h"
#include "site/tile_layers.h"
#include "tile_layers_fixture.h"

namespace om::site {
namespace {

using testing::kTriangle;
using testing::StateBuilder;
using testing::TestMesh;

// Copies the views' ids in order, so a whole layer's order can be compared in one check.
std::vector<std::string> ids_of(const std::vector<MeshView>& views) {
  std::vector<std::string> out;
  for (const MeshView& v : views) out.emplace_back(v.id);
  return out;
}

// A terrain entry with its own coordinates and indices and no siblings or verbatim text.
terrain::TileTerrainEntry terrain_entry(std::string key, std::vector<double> xyz,
                                        std::vector<std::uint32_t> indices) {
  terrain::TileTerrainEntry e;
  e.key = std::move(key);
  e.coordinates = std::move(xyz);
  e.indices = std::move(indices);
  return e;
}

// One tile with every group: two buildings, one context entity, two terrain entries, texts.
StateBuilder full_site() {
  // Tile 0 has scale 0.5 with offsets 3 and -2, and tile 1 is the identity. Building "a" belongs
  // to both tiles, while "b" and "c" belong only to tile 0.
  StateBuilder b;
  b.tile(0.5, 3.0, -2.0).tile();
  b.building({"b", {2, 4, 6, 8, 10, 12, 14, 16, 18}}, {0});
  b.building({"a", kTriangle}, {0, 1});
  b.context({"c", {2, 4, 6, 8, 10, 12, 14, 16, 18}}, {0});
  terrain::TileTerrainEntry verbatim;
  verbatim.key = "v";
  verbatim.verbatim = terrain::JsonText{R"({"coordinates_bin":"x"})", std::nullopt};
  // Tile 0 gets the entries "z" and "v", and tile 1 gets none.
  b.terrain({{terrain_entry("z", {2, 4, 6}, {0, 0, 0}), std::move(verbatim)}, {}});
  b.vegetation({{{"tree", "1", "1"}}, {}});
  b.ground_materials({{{"water", "{}", "{}"}}, {}});
  return b;
}

TEST(SiteTileLayers, SelectionsBuildTheirLayersOnly) {
  const SiteState state = full_site().build();
  auto all = site_tile_layers(state, 0, LayerSelection::All);
  ASSERT_TRUE(all);
  // Views come in id order, so "a" comes first even though "b" was added first.
  EXPECT_EQ(ids_of(*all.value().geometries), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids_of(*all.value().context), (std::vector<std::string>{"c"}));
  // Ground views are ordered by entry key, so "v" comes before "z".
  EXPECT_EQ(ids_of(*all.value().ground), (std::vector<std::string>{"v", "z"}));

  struct Case {
    LayerSelection selection;
    bool geometries, context, texts;
  };
  // Only `All` also yields context and texts, `GeometriesAndTerrain` drops context and texts, and
  // `TerrainOnly` keeps only the ground.
  for (const Case& c : {Case{LayerSelection::All, true, true, true},
                        Case{LayerSelection::GeometriesAndTerrain, true, false, false},
                        Case{LayerSelection::TerrainOnly, false, false, false}}) {
    auto layers = site_tile_layers(state, 0, c.selection);
    ASSERT_TRUE(layers);
    const SiteTileLayers& l = layers.value();
    EXPECT_EQ(l.geometries.has_value(), c.geometries);
    EXPECT_EQ(l.context.has_value(), c.context);
    EXPECT_EQ(l.ground->size(), 2u);  // the ground layer comes with every selection
    EXPECT_EQ(l.vegetation.texts != nullptr, c.texts);
    EXPECT_EQ(l.ground_materials.texts != nullptr, c.texts);
  }
}

TEST(SiteTileLayers, SiteWithoutGroupsHasNoLayersInAnySelection) {
  StateBuilder b;
  // No call to `terrain()` is made either, so the state has no terrain and no texts.
  b.tile().no_geometries().no_context();
  const SiteState state = b.build();
  for (auto selection : {LayerSelection::All, LayerSelection::GeometriesAndTerrain,
                         LayerSelection::TerrainOnly}) {
    auto layers = site_tile_layers(state, 0, selection);
    ASSERT_TRUE(layers);
    EXPECT_FALSE(layers.value().geometries);
    EXPECT_FALSE(layers.value().context);
    // Without terrain there is no ground layer, even for `TerrainOnly`.
    EXPECT_FALSE(layers.value().ground);
    EXPECT_EQ(layers.value().vegetation.texts, nullptr);
  }
}

TEST(SiteTileLayers, TileIndexPastTheLastIsRefused) {
  const SiteState state = full_site().build();
  // With two tiles, index 1 is the last one accepted.
  EXPECT_TRUE(site_tile_layers(state, 1, LayerSelection::All));
  auto refused = site_tile_layers(state, 2, LayerSelection::All);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "tile index 2 is outside the 2 tiles");
}

TEST(SiteTileLayers, MembersInUtf16IdOrderWithTheirOwnCells) {
  StateBuilder b;
  b.tile();
  // Each building gets its own index in the order added: "b" is 0, "a" is 1, "B" is 2, and the two
  // multibyte ids are 3 and 4.
  for (const char* id : {"b", "a", "B", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80"}) {
    b.building({id, kTriangle}, {0});
  }
  const SiteState state = b.build();
  auto layers = site_tile_layers(state, 0, LayerSelection::All);
  ASSERT_TRUE(layers);
  const auto& views = *layers.value().geometries;
  // Byte order would put the id starting 0xEF before the one starting 0xF0. The expected list puts
  // them the other way round, as the UTF-16 order in the test's name requires.
  EXPECT_EQ(ids_of(views), (std::vector<std::string>{"B", "a", "b", "\xF0\x9F\x98\x80",
                                                     "\xEF\xBF\xBD"}));
  // Each view carries the cell at its member's position in the tile's ascending list.
  const std::vector<std::size_t> positions{2, 1, 0, 4, 3};
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views[i].cell, &state.layers.geometries_cells[0][positions[i]]) << i;
  }
}

TEST(SiteTileLayers, ThreeCoordinateRules) {
  const SiteState state = full_site().build();
  auto layers = site_tile_layers(state, 0, LayerSelection::All);
  ASSERT_TRUE(layers);
  // Tile 0 has scale 0.5, dx 3 and dy -2. The first vertex (2, 4, 6) becomes (2 × 0.5 + 3, 4 - 2,
  // 6) = (4, 2, 6), and each other vertex follows the same rule.
  const std::vector<double> moved{4, 2, 6, 7, 8, 12, 10, 14, 18};
  EXPECT_EQ((*layers.value().geometries)[1].coordinates, moved);
  EXPECT_EQ((*layers.value().context)[0].coordinates, moved);
  // The layer pass already moved terrain: only x is scaled.
  EXPECT_EQ((*layers.value().ground)[1].coordinates, (std::vector<double>{1, 4, 6}));
}

TEST(SiteTileLayers, NegativeZeroSurvivesForBuildingsOnly) {
  StateBuilder b;
  b.tile(1.0, 0.0, 0.0);
  // The identity tile leaves every value numerically equal, so only the sign bit of each zero can
  // show whether a coordinate went through arithmetic.
  b.building({"a", {-0.0, -0.0, -0.0, 1, 0, 0, 0, 1, 0}}, {0});
  b.context({"c", {-0.0, -0.0, -0.0, 1, 0, 0, 0, 1, 0}}, {0});
  const SiteState state = b.build();
  auto layers = site_tile_layers(state, 0, LayerSelection::All);
  ASSERT_TRUE(layers);
  const auto& building = (*layers.value().geometries)[0].coordinates;
  const auto& context = (*layers.value().context)[0].coordinates;
  EXPECT_TRUE(std::signbit(building[0]) && std::signbit(building[1]) && std::signbit(building[2]));
  // Under IEEE 754, adding +0.0 to -0.0 gives +0.0, which is what the context x and y values show.
  EXPECT_FALSE(std::signbit(context[0]) || std::signbit(context[1]));
  EXPECT_TRUE(std::signbit(context[2]));  // z is never touched
}

TEST(SiteTileLayers, ContextKeepsWholeTriplesAndEmptyRangesKeepTheirDocument) {
  StateBuilder b;
  b.tile();
  // Seven values: the seventh is not part of a whole x, y, z triple.
  b.context({"seven", {1, 2, 3, 4, 5, 6, 7}}, {0});
  // No coordinates and an explicitly empty index list, with a document that carries its own
  // coordinates.
  b.context({"empty", {}, std::vector<std::uint32_t>{}, R"({"coordinates":[0,0,0],"k":1})"}, {0});
  // No indices, and a document value that is a number rather than an object.
  b.context({"scalar", kTriangle, std::nullopt, "5"}, {0});
  const SiteState state = b.build();
  auto layers = site_tile_layers(state, 0, LayerSelection::All);
  ASSERT_TRUE(layers);
  const auto& views = *layers.value().context;
  ASSERT_EQ(ids_of(views), (std::vector<std::string>{"empty", "scalar", "seven"}));
  // The trailing seventh value is dropped, leaving the two whole triples.
  EXPECT_EQ(views[2].coordinates, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(views[2].indices);
  EXPECT_TRUE(views[0].coordinates.empty());
  EXPECT_FALSE(views[0].indices);  // an empty range has no indices, whatever the slim holds
  EXPECT_EQ(views[0].entry.object_text, R"({"coordinates":[0,0,0],"k":1})");
  EXPECT_FALSE(views[1].indices);
  EXPECT_EQ(views[1].entry.object_text, "{}");  // a value that is not an object
}

TEST(SiteTileLayers, MemberMissingFromItsDocumentIsRefused) {
  for (bool context : {false, true}) {
    StateBuilder b;
    b.tile();
    if (context) {
      // The id holds a quote character, so the check shows that the refusal prints it as it is,
      // without JSON escaping.
      b.context({"x\"y", kTriangle}, {0});
    } else {
      b.building({"x\"y", kTriangle}, {0});
    }
    b.forget("x\"y");
    auto layers = site_tile_layers(b.build(), 0, LayerSelection::All);
    ASSERT_FALSE(layers);
    // The refusal names the group as "geometries" or "context-geometry" according to where the
    // member sits.
    EXPECT_EQ(layers.error(), std::string(context ? "context-geometry" : "geometries") +
                                  ": the prepared site names x\"y but the group does not hold it");
  }
}

TEST(SiteTileLayers, TerrainEntriesTakeOwnIndicesThenReadableSiblings) {
  // An entry with no indices of its own, an "indices" sibling holding `indices_text`, and a "name"
  // sibling. When `is_array` is set, the sibling also carries an element count of 3.
  auto with_siblings = [](std::string key, std::string indices_text, bool is_array) {
    terrain::TileTerrainEntry e = terrain_entry(std::move(key), kTriangle, {});
    e.siblings.push_back({"indices", {std::move(indices_text),
                                      is_array ? std::optional<std::uint32_t>(3) : std::nullopt}});
    e.siblings.push_back({"name", {"\"n\"", std::nullopt}});
    return e;
  };
  StateBuilder b;
  b.tile(2.0, 100.0, 100.0);
  // Five entries on a tile with scale 2 and offset 100: own indices, a readable sibling, a sibling
  // with a negative index, a sibling holding a string, and no indices at all.
  b.terrain({{terrain_entry("own", kTriangle, {0, 1, 2}), with_siblings("sib", "[0,1,2]", true),
              with_siblings("bad", "[0,-1,2]", true), with_siblings("text", "\"0\"", false),
              terrain_entry("none", kTriangle, {})}});
  const SiteState state = b.build();
  auto layers = site_tile_layers(state, 0, LayerSelection::TerrainOnly);
  ASSERT_TRUE(layers);
  const auto& views = *layers.value().ground;
  ASSERT_EQ(ids_of(views), (std::vector<std::string>{"bad", "none", "own", "sib", "text"}));
  // Views are in key order. "bad" (index -1) and "none" have no indices, "own" and "sib" have {0,
  // 1, 2}, and "text", whose sibling is a string, has none.
  EXPECT_FALSE(views[0].indices);
  EXPECT_FALSE(views[1].indices);
  EXPECT_EQ(views[2].indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(views[3].indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_FALSE(views[4].indices);
  // Both siblings stay on the entry's members, including the "indices" one that supplied the
  // view's indices.
  EXPECT_EQ(views[3].entry.members->size(), 2u);
  // Only x is scaled and the offsets are not applied, so x 1 becomes 1 × 2 = 2, while y and z keep
  // their values.
  EXPECT_EQ(views[2].coordinates, (std::vector<double>{0, 0, 0, 2, 0, 0, 0, 1, 0}));
  // Terrain views carry no cell, even though `build()` sized terrain entry cells.
  for (const MeshView& v : views) EXPECT_EQ(v.cell, nullptr);
}

// Writes keys bare and values in compact JSON, so a group reads like "{a:[1],b:7}".
std::string written(const GroupValue& value) {
  std::string out = "{";
  for (const json::Member& m : value.members()) {
    if (out.size() > 1) out += ',';
    out += m.key;
    out += ':';
    json::write_compact(m.value, out);
  }
  return out + "}";
}

TEST(GroupValue, InOrderKeepsEveryLevelWhileSortedSortsEveryLevel) {
  StateBuilder b;
  b.tile();
  // Each entry holds a key, the text read by the sorted form and the text read by the in-order
  // form. The key "b" appears twice, with "a" between its two entries.
  b.vegetation({{{"b", R"({"b":1,"a":{"b":2,"a":3}})", R"({"y":1,"x":{"z":2,"w":3}})"},
                 {"a", "[1]", "[2]"},
                 {"b", "7", "8"}}});
  const SiteState state = b.build();
  auto layers = site_tile_layers(state, 0, LayerSelection::All);
  ASSERT_TRUE(layers);
  GroupTexts& group = layers.value().vegetation;
  auto sorted = group_value_sorted(group);
  auto in_order = group_value_in_order(group);
  ASSERT_TRUE(sorted && in_order);
  // A key met again keeps its first place and takes the later value.
  EXPECT_EQ(written(*sorted.value()), "{a:[1],b:7}");
  // The in-order form reads the third column, so "b" stays first with its later value 8 and "a"
  // follows with [2].
  EXPECT_EQ(written(*in_order.value()), "{b:8,a:[2]}");
  // The caches answer the second time without reading again.
  EXPECT_EQ(group_value_sorted(group).value(), sorted.value());
  EXPECT_EQ(group_value_in_order(group).value(), in_order.value());

  StateBuilder nested;
  nested.tile();
  // One entry whose sorted text already has sorted members and whose in-order text does not.
  nested.vegetation({{{"t", R"({"a":{"a":3,"b":2},"b":1})", R"({"b":1,"a":{"b":2,"a":3}})"}}});
  const SiteState state2 = nested.build();
  auto layers2 = site_tile_layers(state2, 0, LayerSelection::All);
  ASSERT_TRUE(layers2);
  // The value is written exactly in the member order of the sorted text it came from.
  EXPECT_EQ(written(*group_value_sorted(layers2.value().vegetation).value()),
            R"({t:{"a":{"a":3,"b":2},"b":1}})");
  EXPECT_EQ(written(*group_value_in_order(layers2.value().vegetation).value()),
            R"({t:{"b":1,"a":{"b":2,"a":3}}})");
}

TEST(GroupValue, UnreadableTextRefusesWithItsKeyAndPosition) {
  StateBuilder b;
  b.tile();
  // The "water" entry is unreadable in both columns, each in its own way, so each form reports the
  // fault in the column it reads.
  b.ground_materials({{{"ok", "1", "1"}, {"water", "{\"a\":}", "1 2"}}});
  const SiteState state = b.build();
  auto layers = site_tile_layers(state, 0, LayerSelection::All);
  ASSERT_TRUE(layers);
  auto sorted = group_value_sorted(layers.value().ground_materials);
  ASSERT_FALSE(sorted);
  // The error gives the entry's key and the position of the fault in that text: column 6 is the
  // closing brace where a value should follow the colon.
  EXPECT_EQ(sorted.error(), "water: expected value at line 1 column 6");
  auto in_order = group_value_in_order(layers.value().ground_materials);
  ASSERT_FALSE(in_order);
  EXPECT_EQ(in_order.error(), "water: trailing characters at line 1 column 3");
  EXPECT_EQ(layers.value().ground_materials.sorted, nullptr);  // nothing cached on a refusal
}

TEST(TileRange, AcceptsEveryRangeUpToTheCountAndNamesTheOthers) {
  // A range from begin to end is accepted when begin ≤ end ≤ count, including the empty ranges
  // 0..0 and 3..3.
  EXPECT_TRUE(check_tile_range(0, 0, 0));
  EXPECT_TRUE(check_tile_range(3, 3, 3));
  EXPECT_TRUE(check_tile_range(0, 3, 3));
  // Refused when end is past the count, or, in the next case, when begin is after end.
  EXPECT_EQ(check_tile_range(0, 4, 3).error(),
            "tiles 0..4 are not a range of the 3 tiles the site was assigned over");
  EXPECT_EQ(check_tile_range(2, 1, 3).error(),
            "tiles 2..1 are not a range of the 3 tiles the site was assigned over");
}

}  // namespace
}  // namespace om::site
