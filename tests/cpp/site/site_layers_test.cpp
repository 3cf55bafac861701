/*
 * Checks the layer pass of a site read. Ground terrain comes from either a ground_geometry text or
 * a shared handle from read_site_terrain, never both, and is sliced into tiles. A handle caches
 * one slicing per TerrainSliceKey and must stay consistent under failed allocations and concurrent
 * reads. The file also covers how each tile's solids box is built and how vegetation and
 * ground-material documents become per-tile text entries. Sites are read through SiteFixture::read
 * with an area polygon, an optional terrain margin and an optional handle; kArea puts the
 * polygon's corner at the local origin so lonlat can place points in metres.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "json/json_reader.h"
#include "site/site_layers.h"
#include "site/site_terrain.h"
#include "layers_fixture.h"
#include "support/all_or_nothing.h"

namespace om::site {
namespace {

using testing::box_at;
using testing::SiteFixture;

// Quiet NaN used to probe margins, box bounds and key fields.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// K is radians per degree and R a mean Earth radius in metres, so K*R metres (about 111195) make
// one degree of arc.
constexpr double K = 0.017453292519943295;
constexpr double R = 6371000.0;

// The polygon's south-west corner is the origin (0, 0), so local metres map to degrees simply.
const std::string kArea = R"({"type":"Polygon","coordinates":[[[0,0],[0.05,0],[0.05,0.05],[0,0.05],[0,0]]]})";

std::string lonlat(double x, double y) {
  char buf[80];
  // Divides site metres by K*R to get degrees; %.17g keeps enough digits for each double to read
  // back unchanged. Example: x = 500 gives about 0.0044966.
  std::snprintf(buf, sizeof buf, "[%.17g,%.17g]", x / (K * R), y / (K * R));
  return buf;
}

// One triangle covering both tiles of the fixture, in site metres.
const std::string kTerrain = R"({"ground":{"coordinates":[-100,-100,1,3000,-100,2,-100,3000,3],"indices":[0,1,2],"tag":7}})";

// Leaves out the geometries and context documents, setting only the three optional layer
// documents.
SiteDocumentTexts docs(std::optional<std::string_view> ground_geometry = std::nullopt,
                       std::optional<std::string_view> vegetation = std::nullopt,
                       std::optional<std::string_view> ground_materials = std::nullopt) {
  return {std::nullopt, std::nullopt, ground_geometry, vegetation, ground_materials};
}

TEST(SiteLayers, NoTerrainWithoutDocumentOrHandleWhateverTheMargin) {
  SiteFixture f(2);
  // With nothing to slice, NaN and negative margins are accepted; the margin is checked only when
  // terrain exists, as DocumentTerrainRefusals shows.
  for (const double margin : {kNaN, -1.0, 0.0}) {
    auto state = f.read(docs(), "null", margin);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_FALSE(state.value().layers.terrain);
    EXPECT_FALSE(state.value().layers.vegetation_texts);
    EXPECT_FALSE(state.value().layers.ground_material_texts);
  }
}

TEST(SiteLayers, DocumentTerrainIsTranslatedNeverScaled) {
  SiteFixture f(2);
  f.assignment.tiles[1].scale = 0.5;  // the scale is the tile answer's business, not the slicing's
  auto state = f.read(docs(kTerrain));
  ASSERT_TRUE(state.ok()) << state.error();
  const auto& terrain = state.value().layers.terrain;
  ASSERT_TRUE(terrain);
  const auto& tiles = terrain->tile_terrain.tiles;
  ASSERT_EQ(tiles.size(), 2u);
  ASSERT_EQ(tiles[1].size(), 1u);
  EXPECT_EQ(tiles[1][0].key, "ground");
  // Tile 1 is moved by -512 in x only: -100 becomes -612 and 3000 becomes 2488. y and z stay the
  // same, and the 0.5 scale is not applied.
  EXPECT_EQ(tiles[1][0].coordinates, (std::vector<double>{-612, -100, 1, 2488, -100, 2, -612, 3000, 3}));
  ASSERT_EQ(terrain->entry_cells.size(), 2u);
  // One list of entry cells per tile; tile 0's list holds one cell for ground.
  EXPECT_EQ(terrain->entry_cells[0].size(), 1u);
}

TEST(SiteLayers, DocumentTerrainRefusals) {
  SiteFixture f(1);
  // Four coordinate values are not whole xyz triples, so the document is refused.
  EXPECT_EQ(f.read(docs(R"({"t1":{"coordinates":[1,2,3,4],"indices":[0,0,0]}})")).error(),
            "Terrain 't1': coordinates has 4 values; require a non-empty list of xyz triples");
  // A negative margin is refused once terrain is present, and the message starts with the
  // offending value.
  const std::string margin = f.read(docs(kTerrain), "null", -1.0).error();
  EXPECT_EQ(margin.rfind("Terrain 'terrain_context_margin_m': must be a finite, non-negative number of metres, got -1.", 0),
            0u)
      << margin;
  // The terrain refusal comes before the vegetation's and the ground materials'.
  EXPECT_EQ(f.read(docs(R"({"t":1})", R"({"v":{"geometry":{"type":"LineString","coordinates":[[0,0]]}}})",
                        R"({"00000000-0000-0000-0000-000000000000":{}})"),
                   kArea)
                .error(),
            "Terrain 't': mesh must be an object");
}

TEST(SiteLayers, HandleSharesOneSlicingPerKey) {
  SiteFixture f(2, {{"b", box_at(10, 10)}});
  f.add_member(0, 0);
  auto handle = read_site_terrain(kTerrain).value();
  auto first = f.read(docs(), "null", std::nullopt, handle);
  auto second = f.read(docs(), "null", std::nullopt, handle);
  ASSERT_TRUE(first.ok() && second.ok());
  // Equal keys give the very same sliced object, and the handle counts one slicing.
  EXPECT_EQ(first.value().layers.terrain.get(), second.value().layers.terrain.get());
  EXPECT_EQ(handle->slicings, 1u);

  // An absent margin and 0.0 are different keys: a new slicing replaces the cached one, while
  // the earlier sites keep theirs.
  auto zero = f.read(docs(), "null", 0.0, handle);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(handle->slicings, 2u);
  EXPECT_NE(zero.value().layers.terrain.get(), first.value().layers.terrain.get());
  EXPECT_EQ(handle->slice_cache->terrain.get(), zero.value().layers.terrain.get());
  EXPECT_EQ(first.value().layers.terrain->tile_terrain.tiles.size(), 2u);

  // A refused slicing leaves the cache alone.
  EXPECT_EQ(f.read(docs(), "null", kNaN, handle).error().rfind("Terrain 'terrain_context_margin_m': ", 0), 0u);
  EXPECT_EQ(handle->slice_cache->terrain.get(), zero.value().layers.terrain.get());
  EXPECT_EQ(handle->slicings, 2u);

  // Another x scale is another key.
  SiteFixture scaled = f;
  // Only tile 1's x scale differs from the cached 0.0 key, so the third slicing comes from the
  // scale alone.
  scaled.assignment.tiles[1].scale = 0.75;
  ASSERT_TRUE(scaled.read(docs(), "null", 0.0, handle).ok());
  EXPECT_EQ(handle->slicings, 3u);
}

// A site read over a terrain handle that meets a failed allocation leaves the handle as it was:
// no slicing counted or cached that no site got, and the retry slices as a run that never failed.
TEST(SiteLayers, AFailedAllocationLeavesTheTerrainHandleAsItWas) {
  // Wraps the handle so StatefulSteps can make a fresh one for each run.
  struct Handle {
    std::shared_ptr<SiteTerrainData> data;
  };
  SiteFixture f(2, {{"b", box_at(10, 10)}});
  f.add_member(0, 0);
  test_alloc::StatefulSteps<Handle> steps;
  steps.make = [] { return std::make_unique<Handle>(Handle{read_site_terrain(kTerrain).value()}); };
  // Margins absent, absent, then 0.0: the second read should reuse the first slicing and the third
  // should replace it. Each step records whether its site's terrain is the cached one.
  for (const std::optional<double> margin : {std::optional<double>(), std::optional<double>(), std::optional<double>(0.0)}) {
    steps.steps.push_back([&f, margin](Handle& h, std::string& answer) {
      auto site = f.read(docs(), "null", margin, h.data);
      if (!site) return void(answer += site.error());
      answer += site.value().layers.terrain == h.data->slice_cache->terrain ? "cached" : "apart";
    });
  }
  // The handle state compared across runs: its slicing count and whether a cache exists.
  steps.reading = [](const Handle& h) {
    return "slicings " + std::to_string(h.data->slicings) + (h.data->slice_cache ? " cached" : "");
  };
  EXPECT_GT(test_alloc::expect_steps_all_or_nothing(steps), 0u);
}

TEST(SiteLayers, HandleWithNaNSolidsAlwaysSlicesAgain) {
  // Context c has NaN x values and is marked undecidable, so the slice key carries NaN bounds.
  // Such a key never matches, and each read slices again.
  SiteFixture f(1, {}, {{"c", {kNaN, 0, 0, kNaN, 5, 0}}});
  f.assignment.context[0].push_back(0);
  f.assignment.undecidable.push_back(0);
  auto handle = read_site_terrain(kTerrain).value();
  ASSERT_TRUE(f.read(docs(), "null", std::nullopt, handle).ok());
  ASSERT_TRUE(f.read(docs(), "null", std::nullopt, handle).ok());
  EXPECT_EQ(handle->slicings, 2u);
}

TEST(SiteLayers, HandleKeptRefusal) {
  SiteFixture f(1);
  auto handle = read_site_terrain(R"({"t1":{"coordinates":[1,2,3,4],"indices":[0,0,0]}})").value();
  // The handle's kept refusal is returned as stored, and no slicing is counted.
  EXPECT_EQ(f.read(docs(), "null", std::nullopt, handle).error(),
            "Terrain 't1': coordinates has 4 values; require a non-empty list of xyz triples");
  EXPECT_EQ(handle->slicings, 0u);
}

TEST(SiteLayers, ConcurrentSitesOverOneHandleSliceOnce) {
  SiteFixture f(3);
  auto handle = read_site_terrain(kTerrain).value();
  // Eight threads read over one handle at once, and each records the terrain pointer it received.
  std::vector<const SiteTileTerrain*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      auto state = f.read(docs(), "null", 5.0, handle);
      seen[i] = state.ok() ? state.value().layers.terrain.get() : nullptr;
    });
  }
  for (auto& t : threads) t.join();
  // Exactly one thread slices; every other thread gets the same object.
  EXPECT_EQ(handle->slicings, 1u);
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_NE(seen[0], nullptr);
}

TEST(SliceKey, FieldByField) {
  // Base key: no margin, two tiles, no solids box for tile 0 and a unit box for tile 1, x scales
  // 1.0 and 0.5, and the fixture config.
  const TerrainSliceKey base{std::nullopt,
                             {{0, 0, "a"}, {0, 1, "b"}},
                             {std::nullopt, terrain::PlanBox{0, 0, 1, 1}},
                             {1.0, 0.5},
                             testing::site_config()};
  EXPECT_TRUE(slice_keys_equal(base, base));
  struct Change {
    const char* what;
    void (*apply)(TerrainSliceKey&);
  };
  const Change changes[] = {
      {"margin 0.0", [](TerrainSliceKey& k) { k.terrain_margin_m = 0.0; }},
      {"tile id", [](TerrainSliceKey& k) { k.tiles[1].tile_id = "c"; }},
      {"tile row", [](TerrainSliceKey& k) { k.tiles[1].row = 1; }},
      {"tile count", [](TerrainSliceKey& k) { k.tiles.pop_back(); }},
      {"solids present", [](TerrainSliceKey& k) { k.solids[0] = terrain::PlanBox{0, 0, 0, 0}; }},
      {"solids bound", [](TerrainSliceKey& k) { k.solids[1]->max_y = 2; }},
      {"solids NaN", [](TerrainSliceKey& k) { k.solids[1]->min_x = kNaN; }},
      {"scale", [](TerrainSliceKey& k) { k.x_scales[1] = std::nextafter(0.5, 1.0); }},
      {"scale NaN", [](TerrainSliceKey& k) { k.x_scales[0] = kNaN; }},
      {"step", [](TerrainSliceKey& k) { k.config.step_m = 256; }},
      {"cells", [](TerrainSliceKey& k) { k.config.step_cells = 1; }},
      {"context NaN", [](TerrainSliceKey& k) { k.config.context_size_m = kNaN; }},
  };
  // Each change touches one field, and equality must break in both argument orders. Even a scale
  // one step away by nextafter, or a NaN anywhere, makes keys differ.
  for (const Change& c : changes) {
    TerrainSliceKey other = base;
    c.apply(other);
    EXPECT_FALSE(slice_keys_equal(base, other)) << c.what;
    EXPECT_FALSE(slice_keys_equal(other, base)) << c.what;
  }
  // Numeric equality: -0.0 equals 0.0; margins equal by value.
  TerrainSliceKey a = base, b = base;
  a.solids[1]->min_x = -0.0;
  a.terrain_margin_m = 3.0;
  b.terrain_margin_m = 3.0;
  EXPECT_TRUE(slice_keys_equal(a, b));
}

TEST(SolidsBoxes, ContextWidensAndNaNGivesWay) {
  SiteFixture f(4, {{"b", box_at(10, 10)}},
                {{"c", box_at(-50, 20)}, {"nanx", {kNaN, 100, 0, 5, 300, 0}}, {"odd", {1, 2, 3, 4}}});
  f.add_member(0, 0);
  f.add_member(1, 0);
  f.assignment.context[0] = {0};  // widens the member box
  f.assignment.context[1] = {1};  // NaN x bounds give way, y widens
  f.assignment.context[2] = {1};  // no box yet: the NaN box is taken as it is
  f.assignment.context[3] = {2};  // not whole triples: nothing
  // Tile 0's box is the union of b's box and c's: min_x -50 and max_y 30 come from c, while max_x
  // 20 and min_y 10 stay from b.
  const auto boxes = tile_solids_bboxes(f.assignment, 4);
  ASSERT_EQ(boxes.size(), 4u);
  ASSERT_TRUE(boxes[0] && boxes[1] && boxes[2]);
  EXPECT_EQ(boxes[0]->min_x, -50);
  EXPECT_EQ(boxes[0]->max_x, 20);
  EXPECT_EQ(boxes[0]->min_y, 10);
  EXPECT_EQ(boxes[0]->max_y, 30);
  // A NaN bound gives way to a real one, so tile 1 keeps b's x range while its y reaches nanx's
  // 300.
  EXPECT_EQ(boxes[1]->min_x, 10);
  EXPECT_EQ(boxes[1]->max_x, 20);
  EXPECT_EQ(boxes[1]->max_y, 300);
  // Tile 2 has no earlier box, so nanx's NaN x bounds are taken unchanged.
  EXPECT_TRUE(std::isnan(boxes[2]->min_x) && std::isnan(boxes[2]->max_x));
  EXPECT_EQ(boxes[2]->min_y, 100);
  // odd has four values, not whole triples, so tile 3 has no box.
  EXPECT_FALSE(boxes[3]);
}

TEST(LayerTexts, BothWritings) {
  auto doc = json::parse(R"({"b":1.0,"a":[1e21,0.1,-0.0,7],"é":{"z":null,"y":true}})");
  // js_text sorts keys in UTF-16 order and writes numbers as JS does, while json_text is the
  // value's source text unchanged.
  const LayerTextEntry e = layer_text_entry("k", doc.value().root());
  EXPECT_EQ(e.key, "k");
  EXPECT_EQ(e.js_text, R"({"a":[1e+21,0.1,0,7],"b":1,"é":{"y":true,"z":null}})");
  EXPECT_EQ(e.json_text, R"({"b":1.0,"a":[1e21,0.1,-0.0,7],"é":{"z":null,"y":true}})");
}

TEST(LayerTexts, VegetationPerTile) {
  SiteFixture f(3);
  // near sits at x 100 and appears only in tile 0. edge sits at x 500, inside tile 0 and near
  // enough to appear in tile 1 as well.
  const std::string vegetation = R"({"near":{"geometry":{"type":"Point","coordinates":)" + lonlat(100, 100) +
                                 R"(}},"edge":{"h":2.0,"geometry":{"type":"Point","coordinates":)" +
                                 lonlat(500, 100) + "}}}";
  auto state = f.read(docs(std::nullopt, vegetation), kArea);
  ASSERT_TRUE(state.ok()) << state.error();
  const auto& texts = *state.value().layers.vegetation_texts;
  ASSERT_EQ(texts.size(), 3u);
  ASSERT_EQ(texts[0].entries.size(), 2u);
  // Entries keep the document's order, not key order.
  EXPECT_EQ(texts[0].entries[0].key, "near");
  EXPECT_EQ(texts[0].entries[1].key, "edge");
  // json_text keeps h as 2.0, while js_text writes it as 2.
  EXPECT_NE(texts[0].entries[1].json_text.find(R"("h":2.0)"), std::string::npos);
  EXPECT_NE(texts[0].entries[1].js_text.find(R"("h":2})"), std::string::npos);
  ASSERT_EQ(texts[1].entries.size(), 1u);
  EXPECT_EQ(texts[1].entries[0].key, "edge");
  EXPECT_TRUE(texts[2].entries.empty());
  // Vegetation texts carry no layer hash.
  for (const auto& t : texts) EXPECT_EQ(t.layer_hash, "");

  const std::string bad = R"({"bad":{"geometry":{"type":"LineString","coordinates":[[0,0]]}}})";
  // A LineString geometry is refused, and the message names the entry's key.
  const std::string refused = f.read(docs(std::nullopt, bad), kArea).error();
  EXPECT_NE(refused.find("\"bad\" has geometry type"), std::string::npos) << refused;
}

// A Feature with one property n whose polygon ring is made of lonlat points and starts and ends at
// (x, y).
std::string square(double x, double y, double side) {
  return R"({"type":"Feature","properties":{"n":1},"geometry":{"type":"Polygon","coordinates":[[)" + lonlat(x, y) +
         "," + lonlat(x + side, y) + "," + lonlat(x + side, y + side) + "," + lonlat(x, y) + "]]}}";
}

TEST(LayerTexts, GroundMaterialsPerTileWithHash) {
  SiteFixture f(3);
  const std::string ground = R"({"water":{"type":"FeatureCollection","features":[)" + square(100, 100, 20) +
                             R"(]},"asphalt":{"type":"FeatureCollection","features":[)" + square(600, 100, 20) +
                             "]}}";
  auto state = f.read(docs(std::nullopt, std::nullopt, ground), kArea);
  ASSERT_TRUE(state.ok()) << state.error();
  const auto& texts = *state.value().layers.ground_material_texts;
  ASSERT_EQ(texts.size(), 3u);
  ASSERT_EQ(texts[0].entries.size(), 2u);  // the asphalt square reaches into tile 0's context
  EXPECT_EQ(texts[0].entries[0].key, "water");
  EXPECT_EQ(texts[0].entries[1].key, "asphalt");
  // Each feature's properties gain material set to its group key: appended after n in json_text,
  // sorted before n in js_text.
  EXPECT_NE(texts[0].entries[0].json_text.find(R"("properties":{"n":1,"material":"water"})"), std::string::npos)
      << texts[0].entries[0].json_text;
  EXPECT_NE(texts[0].entries[0].js_text.find(R"("properties":{"material":"water","n":1})"), std::string::npos);
  // A tile with entries gets a 64-character hash, and differing entries give differing hashes; an
  // empty tile gets "".
  EXPECT_EQ(texts[0].layer_hash.size(), 64u);
  ASSERT_EQ(texts[1].entries.size(), 1u);
  EXPECT_EQ(texts[1].layer_hash.size(), 64u);
  EXPECT_NE(texts[0].layer_hash, texts[1].layer_hash);
  EXPECT_TRUE(texts[2].entries.empty());
  EXPECT_EQ(texts[2].layer_hash, "");

  // Serial and parallel passes write the same texts.
  ThreadLimit one(1);
  auto serial = f.read(docs(std::nullopt, std::nullopt, ground), kArea);
  ASSERT_TRUE(serial.ok());
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& a = (*serial.value().layers.ground_material_texts)[i];
    ASSERT_EQ(a.entries.size(), texts[i].entries.size());
    EXPECT_EQ(a.layer_hash, texts[i].layer_hash);
    for (std::size_t k = 0; k < a.entries.size(); ++k) EXPECT_EQ(a.entries[k].json_text, texts[i].entries[k].json_text);
  }
}

TEST(LayerTexts, GroundMaterialsKeyedByTileIdsRefused) {
  SiteFixture f(1);
  // Only the UUID-shaped key is listed in the refusal. The key check comes before content, so
  // water's empty object is not what is refused.
  const std::string ground = R"({"asphalt":{"type":"FeatureCollection","features":[]},)"
                             R"("6F9619FF-8B86-D011-B42D-00C04FC964FF":{},"water":{}})";
  EXPECT_EQ(f.read(docs(std::nullopt, std::nullopt, ground), kArea).error(),
            "ground_materials keys must be material names (e.g. 'asphalt', 'vegetation', 'water', 'concrete', "
            "'soil'), not UUIDs. UUID keys found: [\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"]");
}

}  // namespace
}  // namespace om::site
