/*
 * Tests the vegetation pipeline by reading the same data along two paths and requiring identical
 * results. The paths compared are sequential against pooled meshing, the one-mesh writer against
 * the list entry, and expanded instance groups against placed meshes. Other tests check registry
 * reading, template mesh checks, metres text and archetype shapes. The `template_ids` and
 * `features` helpers build the inputs. Every `MeshContext` and every expansion needs templates
 * that `read_vegetation_registry` has already read from a parsed registry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "json/parsed_text.h"
#include "vegetation/archetypes.h"
#include "vegetation/tree_meshes.h"
#include "vegetation/tree_placement.h"
#include "vegetation/vegetation_instances.h"
#include "vegetation/vegetation_registry.h"

namespace om::vegetation {
namespace {

using json::testing::parsed;

// Returns the template ids in registry order, or one element holding the reader's error message. A
// case table can then expect either outcome with a single vector comparison.
std::vector<std::string> template_ids(std::string_view text) {
  const json::Document doc = parsed(text);
  auto read = read_vegetation_registry(doc.root());
  std::vector<std::string> ids;
  if (!read) {
    ids.push_back(read.error().message());
    return ids;
  }
  for (const VegetationTemplate& t : read.value()) ids.emplace_back(t.id);
  return ids;
}

TEST(VegetationRegistry, CompiledRegistries) {
  // The composite count of 12 is the 4 archetypes plus the 8 legacy entries, and the composite
  // starts with the archetypes.
  const auto legacy = template_ids(legacy_registry_text());
  ASSERT_EQ(legacy.size(), 8u);
  EXPECT_EQ(legacy.front(), "3795bb49-f62b-509f-9aa8-66765647c586");  // Stone Pine
  const auto archetypes = template_ids(archetype_registry_text());
  ASSERT_EQ(archetypes.size(), 4u);
  EXPECT_EQ(archetypes.front(), "archetype-broadleaf");
  const auto composite = template_ids(baked_registry_document());
  ASSERT_EQ(composite.size(), 12u);
  EXPECT_EQ(composite.front(), "archetype-broadleaf");
  // Pins the exact byte size and the trailing newline, so any change to the compiled archetype
  // text fails here.
  EXPECT_EQ(archetype_registry_text().size(), 18512u);
  EXPECT_EQ(archetype_registry_text().back(), '\n');
  // Two calls return the same object, so every caller shares one stored document.
  EXPECT_EQ(&baked_registry_document(), &baked_registry_document());

  const json::Document doc = parsed(baked_registry_document());
  auto read = read_vegetation_registry(doc.root());
  ASSERT_TRUE(read.ok());
  // Index 3 is the last of the four archetypes and index 4 is the first legacy entry, so the flag
  // switches exactly at that boundary.
  EXPECT_TRUE(read.value()[3].archetype);
  EXPECT_FALSE(read.value()[4].archetype);
  EXPECT_EQ(read.value()[3].mesh_id, 3);
  EXPECT_EQ(read.value()[0].height, 12.0);
}

TEST(VegetationRegistry, ReaderCases) {
  const std::string mesh = R"("mesh":{"mesh_id":0,"coordinates":[0,0,0],"indices":[0,0,0]})";
  // Builds a valid entry with height 12, crown diameter 10 and a minimal mesh. `extra` must end
  // with a comma when it is not empty.
  const auto entry = [&](std::string extra) {
    return "{\"height\":12,\"crownDiameter\":10," + extra + mesh + "}";
  };
  const std::string empty = "empty vegetation registry";
  struct Case {
    std::string text;
    std::vector<std::string> ids;
  };
  // A bad entry is skipped rather than failing the read. The error appears only when no entry
  // survives: "h0" is dropped while "ok" stays. When "clientModels" is an object, only its members
  // are read and sibling keys are ignored. mesh_id must be integral and fit i64, so 0.0, 1.5 and
  // 2^63 are refused while -2^63 is accepted. Indices are not checked here: an object is refused,
  // but [1.5,-2] passes.
  const Case cases[] = {
      {"{\"clientModels\":[1],\"version\":\"1\"}", {empty}},
      {"{\"clientModels\":{\"a\":" + entry("") + "},\"b\":" + entry("") + "}", {"a"}},
      {"{\"a\":" + entry("") + ",\"b\":" + entry("") + "}", {"a", "b"}},
      {"[1]", {empty}},
      {"{}", {empty}},
      {"{\"clientModels\":{}}", {empty}},
      {R"({"h0":{"height":0,"crownDiameter":1,)" + mesh + "},\"ok\":" + entry("") + "}", {"ok"}},
      {R"({"c":{"height":1,"crownDiameter":-1,)" + mesh + "}}", {empty}},
      {R"({"s":{"height":1,"crownDiameter":"1",)" + mesh + "}}", {empty}},
      {R"({"f":{"height":1,"crownDiameter":1,"mesh":{"mesh_id":0.0,"coordinates":[],"indices":[]}}})",
       {empty}},
      {R"({"f":{"height":1,"crownDiameter":1,"mesh":{"mesh_id":1.5,"coordinates":[],"indices":[]}}})",
       {empty}},
      {R"({"f":{"height":1,"crownDiameter":1,"mesh":{"mesh_id":9223372036854775808,"coordinates":[],"indices":[]}}})",
       {empty}},
      {R"({"f":{"height":1,"crownDiameter":1,"mesh":{"mesh_id":-9223372036854775808,"coordinates":[],"indices":[]}}})",
       {"f"}},
      {R"({"s":{"height":1,"crownDiameter":1,"mesh":{"mesh_id":1,"coordinates":[1,"2",3],"indices":[]}}})",
       {empty}},
      {R"({"i":{"height":1,"crownDiameter":1,"mesh":{"mesh_id":1,"coordinates":[],"indices":{}}}})",
       {empty}},
      {R"({"i":{"height":1,"crownDiameter":1,"mesh":{"mesh_id":1,"coordinates":[],"indices":[1.5,-2]}}})",
       {"i"}},
      {R"({"n":null,"x":5})", {empty}},
  };
  for (const Case& c : cases) EXPECT_EQ(template_ids(c.text), c.ids) << c.text;

  // An explicit null "archetype" still reads as true, and the height and crown diameter are kept
  // as given.
  const std::string with_null = "{\"a\":" + entry("\"archetype\":null,") + "}";
  const json::Document doc = parsed(with_null);
  auto read = read_vegetation_registry(doc.root());
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read.value()[0].archetype);
  EXPECT_EQ(read.value()[0].height, 12.0);
  EXPECT_EQ(read.value()[0].crown_diameter, 10.0);
}

TEST(TreePlacement, TemplateMeshChecks) {
  // Parses "[coords,indices]", copies the coordinates as f64 and keeps the indices as a raw JSON
  // value. It returns the check's error text, or "ok" with the size of the result.
  const auto check = [](std::string_view coords, std::string_view indices) {
    std::string text = "[";
    text.append(coords).append(",").append(indices).append("]");
    const json::Document doc = parsed(text);
    auto it = doc.root().elements().begin();
    VegetationTemplate t{"t", {}, {}, 1.0, 1.0, 0, false};
    for (const json::Value v : (*it).elements()) t.coordinates.push_back(v.to_f64());
    ++it;
    t.indices = *it;
    auto r = read_template_mesh(t);
    if (!r) return r.error().message();
    std::string ok = "ok ";
    ok += std::to_string(r.value().size());
    return ok;
  };
  const std::string p = "corrupt instances payload: ";
  // Checks run in order and stop at the first failure. In [0,1,"x"], index 1 is out of range for
  // the single vertex before "x" is examined. 1.0, -0 and 2^32 are each refused as not u32.
  EXPECT_EQ(check("[0,0,0,0]", "[]"), p + "template coordinates length is not a multiple of 3");
  EXPECT_EQ(check("[0,0,0]", "{}"), p + "template indices are not an array");
  EXPECT_EQ(check("[0,0,0]", "[0]"), p + "template indices length is not a multiple of 3");
  EXPECT_EQ(check("[0,0,0]", "[0,0,1.0]"), p + "template index is not u32");
  EXPECT_EQ(check("[0,0,0]", "[0,0,-0]"), p + "template index is not u32");
  EXPECT_EQ(check("[0,0,0]", "[4294967296,0,0]"), p + "template index is not u32");
  EXPECT_EQ(check("[0,0,0]", "[0,1,\"x\"]"), p + "template index 1 out of range");
  EXPECT_EQ(check("[0,0,0]", "[0,0,0]"), "ok 3");
  EXPECT_EQ(check("[]", "[]"), "ok 0");
}

TEST(TreePlacement, MetresText) {
  const auto metres = [](std::string_view json_value) -> std::optional<double> {
    const json::Document doc = parsed(json_value);
    return parse_metres_text(doc.root());
  };
  // Accepted forms are a decimal comma, an uppercase M, Unicode spaces around the number and unit,
  // "INFINITY", and a bare JSON number.
  EXPECT_EQ(metres("\"7,5 m\""), 7.5);
  EXPECT_EQ(metres("\"9M\""), 9.0);
  EXPECT_EQ(metres("\"\\u00a012 \\u2003m\\u2009\""), 12.0);
  EXPECT_EQ(metres("\"INFINITY\""), INFINITY);
  EXPECT_EQ(metres("12"), 12.0);
  // A spelled-out unit, a thousands separator, NaN, -0.0, null and an absent value all give no
  // result.
  EXPECT_EQ(metres("\"12 meters\""), std::nullopt);
  EXPECT_EQ(metres("\"1.000,5\""), std::nullopt);
  EXPECT_EQ(metres("\"NaN m\""), std::nullopt);
  EXPECT_EQ(metres("-0.0"), std::nullopt);
  EXPECT_EQ(metres("null"), std::nullopt);
  EXPECT_EQ(parse_metres_text(std::nullopt), std::nullopt);
}

std::string features(std::size_t n) {
  // Builds n point features. Longitude steps by 1e-5 from 13.0 and latitude is fixed at 52.1.
  // Heights cycle 3 + i%11, and the model is palm when i%3 is 0, otherwise conifer. For example,
  // i=0 gives palm with height 3 and i=1 gives conifer with height 4.
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)";
    out += std::to_string(13.0 + static_cast<double>(i) * 1e-5);
    out += R"(,52.1]},"properties":{"height":)";
    out += std::to_string(3 + i % 11);
    out += R"(,"modelId":"archetype-)";
    out += i % 3 ? "conifer" : "palm";
    out += "\"}}";
  }
  return out + "]";
}

TEST(TreeMeshes, SerialAndPoolAgree) {
  const std::string& registry = baked_registry_document();
  // Counts just below 2048, at 2048 and well above it, each compared byte for byte between
  // sequential and pooled runs.
  for (const std::size_t n : {std::size_t{2047}, std::size_t{2048}, std::size_t{6000}}) {
    const std::string text = features(n);
    auto serial = points_to_meshes_entry(text, 13.0, 52.0, registry, ExecutionPolicy::Sequential);
    ASSERT_TRUE(serial.ok());
    auto pooled = points_to_meshes_entry(text, 13.0, 52.0, registry, ExecutionPolicy::Parallel);
    ASSERT_TRUE(pooled.ok());
    EXPECT_EQ(serial.value(), pooled.value()) << n;
    // With the pool limited to one thread, the parallel policy must still produce the sequential
    // text.
    ThreadLimit one(1);
    auto single = points_to_meshes_entry(text, 13.0, 52.0, registry, ExecutionPolicy::Parallel);
    EXPECT_EQ(single.value(), serial.value()) << n;
  }
}

TEST(TreeMeshes, WriterOfOneMeshMatchesTheEntry) {
  const std::string& registry = baked_registry_document();
  const std::string text = features(3);
  const json::Document reg = parsed(registry);
  const json::Document feats = parsed(text);
  auto templates = read_vegetation_registry(reg.root());
  ASSERT_TRUE(templates.ok());
  MeshContext context(templates.value(), 13.0, 52.0);
  std::string joined = "[";
  for (const json::Value f : feats.root().elements()) {
    auto mesh = mesh_tree_point(f, context);
    ASSERT_TRUE(mesh.ok());
    // A size above 1 means a mesh already follows "[", so a comma goes before every mesh except
    // the first.
    if (joined.size() > 1) joined += ',';
    write_vegetation_mesh(joined, mesh.value());
  }
  joined += ']';
  // The entry uses its default policy here, and its list must equal the hand-joined one-mesh
  // writes.
  EXPECT_EQ(joined, points_to_meshes_entry(text, 13.0, 52.0, registry).value());
}

// The list formats each distinct template value once per tree and copies it to every coordinate
// that repeats it; the one-mesh writer formats every coordinate. Every template of the composite
// registry, transmissivity, infinite and -0.0-producing dimensions, on the pool and on one thread.
TEST(TreeMeshes, ListMatchesTheOneMeshWriter) {
  const std::string& registry = baked_registry_document();
  const json::Document reg = parsed(registry);
  auto templates = read_vegetation_registry(reg.root());
  ASSERT_TRUE(templates.ok());
  std::string text = "[";
  // Builds 3000 features cycling through every template id. Every 29th height is the string "inf"
  // and every 7th feature carries a transmissivity array with 1E3 and null. For i=0: longitude
  // 12.99, latitude 51.99, template 0, height "inf", transmissivity present.
  for (std::size_t i = 0; i < 3000; ++i) {
    if (i) text += ',';
    text += R"({"geometry":{"coordinates":[)";
    text += std::to_string(12.99 + static_cast<double>(i % 53) * 7e-4);
    text += ',';
    text += std::to_string(51.99 + static_cast<double>(i % 31) * 9e-4);
    text += R"(]},"properties":{"modelId":")";
    text += templates.value()[i % templates.value().size()].id;
    text += R"(","height":)";
    text += i % 29 == 0 ? std::string(R"("inf")") : std::to_string(2.5 + static_cast<double>(i % 17) * 0.37);
    text += R"(,"crownDiameter":)";
    text += std::to_string(1.0 + static_cast<double>(i % 13) * 0.61);
    if (i % 7 == 0) text += R"(,"transmissivity":[0.25,1E3,null])";
    text += "}}";
  }
  text += ']';
  const json::Document feats = parsed(text);
  MeshContext context(templates.value(), 13.0, 52.0);
  std::string joined = "[";
  for (const json::Value f : feats.root().elements()) {
    auto mesh = mesh_tree_point(f, context);
    ASSERT_TRUE(mesh.ok());
    if (joined.size() > 1) joined += ',';
    write_vegetation_mesh(joined, mesh.value());
  }
  joined += ']';
  EXPECT_EQ(joined, points_to_meshes_entry(text, 13.0, 52.0, registry).value());
  // The same comparison again, with the pool limited to one thread.
  ThreadLimit one(1);
  EXPECT_EQ(joined, points_to_meshes_entry(text, 13.0, 52.0, registry).value());
}

TEST(VegetationInstances, ExpandAgreesWithPlacedMeshes) {
  const std::string& registry = baked_registry_document();
  const std::string text = features(40);
  // The version string given here must match the one later given to expansion.
  auto made = instances_from_points_entry(text, 13.0, 52.0, registry, "1.3.0");
  ASSERT_TRUE(made.ok());
  auto record = json::read_typed<VegetationInstances>(made.value());
  ASSERT_TRUE(record.ok());
  // 40 features with two models give two groups. Palm comes first because feature 0 is palm.
  ASSERT_EQ(record.value().groups.size(), 2u);
  EXPECT_EQ(record.value().groups[0].template_id, "archetype-palm");
  const json::Document reg = parsed(registry);
  auto templates = read_vegetation_registry(reg.root());
  auto pairs = expand_instance_groups(record.value(), templates.value(), "1.3.0");
  ASSERT_TRUE(pairs.ok());
  ASSERT_EQ(pairs.value().size(), 40u);
  const std::string placed_text = points_to_meshes_entry(text, 13.0, 52.0, registry).value();
  const json::Document placed = parsed(placed_text);
  std::vector<std::string> by_tree;
  // Compact text of each placed mesh, indexed by tree order, is what `write_vegetation_mesh` must
  // reproduce for the matching expanded pair.
  for (const json::Value m : placed.root().elements()) by_tree.push_back(json::compact_text(m));
  for (const auto& [id, mesh] : pairs.value()) {
    std::string one;
    write_vegetation_mesh(one, mesh);
    // Each pair id has a five-character prefix followed by the tree's input index, which selects
    // the placed mesh to compare.
    EXPECT_EQ(one, by_tree[std::stoul(id.substr(5))]) << id;
  }
  // A trailing space makes the versions differ, so the comparison is exact with no trimming.
  auto skew = expand_instance_groups(record.value(), templates.value(), "1.3.0 ");
  ASSERT_FALSE(skew.ok());
  EXPECT_EQ(skew.error().kind(), VegetationErrorKind::RegistryVersionSkew);
}

TEST(Archetypes, Shapes) {
  const auto all = build_archetypes();
  // Expected vertex and triangle counts of the four archetypes in build order. Positions and
  // triangles are flat, three values per vertex and three indices per triangle.
  const std::size_t vertices[] = {39, 37, 39, 25}, triangles[] = {66, 63, 66, 38};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].mesh.positions.size(), 3 * vertices[i]);
    EXPECT_EQ(all[i].mesh.triangles.size(), 3 * triangles[i]);
  }
  // -4e-7 rounds to negative zero and keeps its sign. Exact halves round away from zero for both
  // signs.
  EXPECT_TRUE(std::signbit(round_six_decimals(-4e-7)));
  EXPECT_EQ(round_six_decimals(0.0000005), 0.000001);
  EXPECT_EQ(round_six_decimals(-0.0000005), -0.000001);
}

}  // namespace
}  // namespace om::vegetation
