/*
 * Tests build_artifact_body, which turns one tile's layers into a GeometryBody of named mesh
 * groups and source groups, and read_body_mesh, which reads one mesh object from JSON. Each body
 * test builds a state with StateBuilder, takes a tile's layers with LayerSelection::All and builds
 * the body either plain or with shape set. With shape set, ground-material keys are sorted, extras
 * are rewritten with sorted keys and plain number forms, and a vegetation mesh group always
 * appears. The tests cover group order and empty groups, vegetation entries read as points or as
 * meshes, the first refusal and its message, and the rules for reading coordinates and indices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "site/tile_layers_fixture.h"
#include "site_artifacts/geometry_body.h"
#include "site_artifacts/tile_body.h"

namespace om::artifacts {
namespace {

using site::LayerSelection;
using site::LayerTextEntry;
using site::testing::kTriangle;
using site::testing::StateBuilder;
using site::testing::TestMesh;

// Lists the mesh group names in body order, so whole group layouts can be compared in one check.
std::vector<std::string> group_names(const GeometryBody& body) {
  std::vector<std::string> out;
  for (const BodyMeshGroup& g : body.mesh_groups) out.emplace_back(g.name);
  return out;
}

std::vector<std::string> source_names(const GeometryBody& body) {
  std::vector<std::string> out;
  for (const BodySourceGroup& g : body.source_groups) out.emplace_back(g.name);
  return out;
}

// Lists the entry keys of one source group in stored order, which is how the key-order tests check
// sorting.
std::vector<std::string> keys_of(const BodySourceGroup& group) {
  std::vector<std::string> out;
  for (const BodySourceEntry& e : group.entries) out.emplace_back(e.key);
  return out;
}

// A tile's body from a built state, in one mode.
struct Built {
  // The state the layers are taken from.
  site::SiteState state;
  site::SiteTileLayers layers;
  // Starts as a failure with an empty message, so a Built can be made before build assigns the
  // real body.
  Result<GeometryBody, std::string> body = fail(std::string());
};

// Builds the state, takes tile `tile`'s layers (value() requires that tile to exist) and builds
// its body in the given mode.
std::unique_ptr<Built> build(StateBuilder& b, bool shape, std::uint64_t tile = 0) {
  auto out = std::make_unique<Built>();
  out->state = b.build();
  out->layers = site::site_tile_layers(out->state, tile, LayerSelection::All).value();
  out->body = build_artifact_body(out->layers, shape);
  return out;
}

// Both texts are the same string, so plain mode and shape mode read identical JSON.
LayerTextEntry entry(std::string key, std::string text) {
  // The JS text is the plain text here: every fixture text is already in key order.
  return {std::move(key), text, text};
}

const std::string kTree =
    R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{}})";

TEST(BuildArtifactBody, GroupsOfTheLayersInTheirOrderAnEmptyGroupKept) {
  StateBuilder b;
  b.tile();
  b.building({"b", kTriangle}, {0});
  // Building a is added second but has explicit indices and an extras text; building b has
  // neither.
  b.building({"a", kTriangle, std::vector<std::uint32_t>{0, 1, 2}, R"({"h":1.0})"}, {0});
  // The tile has a context group with no member.
  for (bool shape : {false, true}) {
    auto built = build(b, shape);
    ASSERT_TRUE(built->body) << built->body.error();
    const GeometryBody& body = built->body.value();
    // Both modes give the building group first and then the context group, even though the context
    // group is empty.
    EXPECT_EQ(group_names(body), (std::vector<std::string>{"geometries", "context-geometry"}));
    ASSERT_EQ(body.mesh_groups[0].meshes.size(), 2u);
    // "a" comes before "b" even though it was added second.
    EXPECT_EQ(body.mesh_groups[0].meshes[0].id, "a");
    EXPECT_EQ(body.mesh_groups[0].meshes[0].coordinates, kTriangle);
    ASSERT_TRUE(body.mesh_groups[0].meshes[0].extras);
    EXPECT_FALSE(body.mesh_groups[0].meshes[1].extras);
    EXPECT_TRUE(body.mesh_groups[1].meshes.empty());
    EXPECT_TRUE(body.source_groups.empty());
    EXPECT_FALSE(body.sensors);
    EXPECT_FALSE(body.vegetation_instances);
    EXPECT_FALSE(body.keep_vertices);
  }
}

TEST(BuildArtifactBody, ExtrasKeepTheEntryOrByShapeTakeTheJsDialect) {
  StateBuilder b;
  b.tile();
  b.no_context();
  // Extras use keys out of order, a 1.0 written with a fraction and a nested -0.0 to check how
  // each mode treats them.
  b.building({"m", kTriangle, std::vector<std::uint32_t>{0, 1, 2},
              R"({"b":1.0,"a":{"d":-0.0,"c":2}})"},
             {0});
  auto plain = build(b, false);
  ASSERT_TRUE(plain->body);
  // Plain mode keeps the entry order (b first), reads 1.0 as F64 and keeps the sign of -0.0.
  const json::Value kept = plain->body.value().mesh_groups[0].meshes[0].extras->root();
  auto first = kept.members().begin();
  EXPECT_EQ((*first).key, "b");
  EXPECT_EQ((*first).value.kind(), json::Kind::F64);
  const json::Value d = *kept.find("a")->find("d");
  EXPECT_TRUE(std::signbit(d.as_f64()));

  auto shaped = build(b, true);
  ASSERT_TRUE(shaped->body);
  // Shape mode sorts the keys at every level, writes -0.0 as 0 and writes 1.0 as 1.
  EXPECT_EQ(shaped->body.value().mesh_groups[0].meshes[0].extras->text(),
            R"({"a":{"c":2,"d":0},"b":1})");
}

TEST(BuildArtifactBody, VegetationLayerByMode) {
  struct Case {
    const char* name;
    std::vector<LayerTextEntry> entries;
    bool shape;
    std::vector<std::string> groups;
    std::vector<std::string> sources;
  };
  // A mesh-shaped entry that is not a point feature; the "mesh and tree" case uses it to produce a
  // vegetation mesh group in plain mode.
  const std::string mesh = R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]})";
  // Point features go to a vegetation source group. In plain mode a vegetation mesh group appears
  // only when some entry is a mesh, while shape mode always adds it.
  const std::vector<Case> cases = {
      {"no entries, plain", {}, false, {}, {}},
      {"no entries, shape", {}, true, {"vegetation"}, {}},
      {"trees only, plain", {entry("t", kTree)}, false, {}, {"vegetation"}},
      {"trees only, shape", {entry("t", kTree)}, true, {"vegetation"}, {"vegetation"}},
      {"mesh and tree", {entry("t", kTree), entry("m", mesh)}, false, {"vegetation"},
       {"vegetation"}},
  };
  for (const Case& c : cases) {
    StateBuilder b;
    b.tile().no_geometries().no_context();
    b.vegetation({c.entries});
    auto built = build(b, c.shape);
    ASSERT_TRUE(built->body) << c.name << ": " << built->body.error();
    EXPECT_EQ(group_names(built->body.value()), c.groups) << c.name;
    EXPECT_EQ(source_names(built->body.value()), c.sources) << c.name;
  }
}

// A polygon, a point with one coordinate and a point with a string coordinate are all read as
// meshes, so each fails the coordinate check. An array fails the object check, and 2.0 is refused
// as an index.
TEST(BuildArtifactBody, VegetationEntriesThatAreNotPointFeaturesReadAsMeshes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[0,1]]]}})",
       "vegetation mesh k coordinates must contain finite numbers"},
      {R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1]}})",
       "vegetation mesh k coordinates must contain finite numbers"},
      {R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,"a"]}})",
       "vegetation mesh k coordinates must contain finite numbers"},
      {"[1,2]", "mesh k must be an object"},
      {R"({"coordinates":[0,0,0],"indices":[0,1,2.0]})",
       "vegetation mesh k indices must contain uint32 integers"},
  };
  for (const auto& [text, message] : cases) {
    StateBuilder b;
    b.tile().no_geometries().no_context();
    b.vegetation({{entry("k", text)}});
    auto built = build(b, false);
    ASSERT_FALSE(built->body) << text;
    EXPECT_EQ(built->body.error(), message);
  }
}

TEST(BuildArtifactBody, GroundMaterialsInStoredOrderOrByKeyWithShape) {
  StateBuilder b;
  b.tile().tile().no_geometries().no_context();
  // Tile 0 stores water before asphalt; tile 1 has an empty material list.
  b.ground_materials({{entry("water", "{}"), entry("asphalt", "{}")}, {}});
  auto plain = build(b, false);
  ASSERT_TRUE(plain->body);
  EXPECT_EQ(keys_of(plain->body.value().source_groups[0]),
            (std::vector<std::string>{"water", "asphalt"}));
  auto shaped = build(b, true);
  ASSERT_TRUE(shaped->body);
  // With shape set, the keys come out sorted: asphalt before water.
  EXPECT_EQ(keys_of(shaped->body.value().source_groups[0]),
            (std::vector<std::string>{"asphalt", "water"}));
  // A layer with no entries still gives the group.
  auto empty = build(b, false, 1);
  ASSERT_TRUE(empty->body);
  EXPECT_EQ(source_names(empty->body.value()), (std::vector<std::string>{"ground-materials"}));
  EXPECT_TRUE(empty->body.value().source_groups[0].entries.empty());
}

TEST(BuildArtifactBody, TheFirstMemberWithoutIndicesStopsTheBuild) {
  StateBuilder b;
  b.tile();
  b.building({"b", kTriangle, std::nullopt}, {0});
  b.building({"a", kTriangle, std::nullopt}, {0});
  b.context({"c", kTriangle, std::nullopt}, {0});
  b.vegetation({{entry("k", "[]")}});
  auto built = build(b, false);
  ASSERT_FALSE(built->body);
  // Buildings b and a both lack indices, and a is the one named, so members are checked in id
  // order. This refusal comes before context c and before the unreadable vegetation text "[]".
  EXPECT_EQ(built->body.error(), "geometries mesh a has no readable coordinates and indices to pack");
}

TEST(BuildArtifactBody, AVegetationTextThatDoesNotReadIsRefusedWithItsKey) {
  StateBuilder b;
  b.tile().no_geometries().no_context();
  b.vegetation({{entry("k", "{")}});
  auto built = build(b, false);
  ASSERT_FALSE(built->body);
  // The parse error itself is not checked; only its "k: " prefix is.
  EXPECT_EQ(built->body.error().rfind("k: ", 0), 0u) << built->body.error();
}

TEST(ReadBodyMesh, CoordinatesIndicesAndBooleans) {
  struct Case {
    const char* text;
    bool booleans;
    const char* refusal;  // null: accepted
    std::vector<double> coordinates;
  };
  // The booleans flag lets true and false read as 1 and 0, while null is still refused. A missing
  // list is refused for both coordinates and indices. 2.0 and 4294967296 are refused as indices,
  // 4294967295 is the largest accepted, and a non-object text is refused.
  const std::vector<Case> cases = {
      {R"({"coordinates":[],"indices":[]})", false, nullptr, {}},
      {R"({"coordinates":[0,true,1],"indices":[]})", false,
       "geometries mesh m coordinates must contain finite numbers", {}},
      {R"({"coordinates":[0,true,1],"indices":[]})", true, nullptr, {0.0, 1.0, 1.0}},
      {R"({"coordinates":[0,false,-2.5],"indices":[]})", true, nullptr, {0.0, 0.0, -2.5}},
      {R"({"coordinates":[0,null,1],"indices":[]})", true,
       "geometries mesh m coordinates must contain finite numbers", {}},
      {R"({"indices":[]})", false, "geometries mesh m coordinates must contain finite numbers", {}},
      {R"({"coordinates":[1,2,3],"indices":[0,1,2.0]})", false,
       "geometries mesh m indices must contain uint32 integers", {}},
      {R"({"coordinates":[1,2,3],"indices":[4294967296]})", false,
       "geometries mesh m indices must contain uint32 integers", {}},
      {R"({"coordinates":[1,2,3]})", false, "geometries mesh m indices must contain uint32 integers",
       {}},
      {R"({"coordinates":[1,2,3],"indices":[4294967295]})", false, nullptr, {1, 2, 3}},
      {"7", false, "mesh m must be an object", {}},
  };
  for (const Case& c : cases) {
    auto doc = json::parse(c.text);
    ASSERT_TRUE(doc);
    // The first argument is the group name that prefixes every refusal message, and "m" is the
    // mesh key they quote.
    auto mesh = read_body_mesh("geometries", "m", doc.value().root(), c.booleans);
    if (c.refusal) {
      ASSERT_FALSE(mesh) << c.text;
      EXPECT_EQ(mesh.error(), c.refusal);
    } else {
      ASSERT_TRUE(mesh) << c.text << ": " << mesh.error();
      EXPECT_EQ(mesh.value().coordinates, c.coordinates);
      EXPECT_FALSE(mesh.value().extras);
    }
  }
}

}  // namespace
}  // namespace om::artifacts
