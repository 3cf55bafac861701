/*
 * Checks how a site's JSON group documents are read. It covers the optional layer documents, the
 * slim meshes drawn from building and context entries, the kept group document with mesh arrays
 * dropped for packed ids, and the order in which SiteFixture::read reports the first of its
 * immediate, deferred and terrain refusals. Refusals are compared as whole messages or by prefix
 * and position text, so any wording change in the readers shows up here. two_buildings gives a
 * two-tile site whose building b1 sits in tile 0 and whose context mesh c1 sits in tile 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_reader.h"
#include "site/group_document.h"
#include "site/site_slim.h"
#include "site/site_terrain.h"
#include "layers_fixture.h"

namespace om::site {
namespace {

using testing::box_at;
using testing::SiteFixture;

// Returns the refusal text so EXPECT_EQ can compare messages. An accepted read fails the test
// through EXPECT_FALSE and also yields "<accepted>", which matches no expected message.
std::string refusal(const Result<SiteState, std::string>& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string("<accepted>") : r.error();
}

// Two tiles with buildings b1 (a box) and b2 (no coordinates) and one context mesh c1 placed far
// east. b1 joins tile 0 as a member and c1 becomes context of tile 1, so tile 1 holds no building.
SiteFixture two_buildings() {
  SiteFixture f(2, {{"b1", box_at(10, 10)}, {"b2", {}}}, {{"c1", box_at(600, 10)}});
  f.add_member(0, 0);
  f.assignment.context[1].push_back(0);
  return f;
}

TEST(GroupDocument, AbsentObjectAndRefusals) {
  // No text means no document: the read succeeds with an empty optional instead of refusing.
  auto absent = parse_optional_group_document(std::nullopt, "vegetation");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().has_value());
  const std::string object = R"( {"a": 1} )";
  auto read = parse_optional_group_document(std::string_view(object), "vegetation");
  ASSERT_TRUE(read.ok() && read.value());
  EXPECT_EQ(read.value()->root().size(), 1u);
  // Well-formed JSON that is not an object gets one fixed message, whatever the value type.
  for (const char* text : {"null", "[]", "\"x\"", "3"}) {
    auto r = parse_optional_group_document(std::string_view(text), "vegetation");
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "vegetation must be a JSON object");
  }
  // Syntax errors, including empty text and trailing garbage, carry the document name as prefix
  // and a line and column, unlike the non-object message.
  for (const char* text : {"{", "{} x", ""}) {
    auto r = parse_optional_group_document(std::string_view(text), "vegetation");
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().rfind("vegetation: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  }
}

TEST(SlimMesh, MembersSortedByUtf16AndIndicesRules) {
  struct Case {
    const char* mesh;
    std::vector<std::string> keys;
    // Expected index list after reading; nullopt means the mesh ends up with none.
    std::optional<std::vector<std::uint32_t>> indices;
  };
  // "AAAAAAEAAAACAAAA" is base64 of the lanes 0, 1, 2.
  const Case cases[] = {
      {R"({"coordinates":[1,2,3],"name":"x","Z":1})", {"Z", "name"}, std::nullopt},
      {R"({"indices":[0,1,2,2,1,0]})", {"indices"}, std::vector<std::uint32_t>{0, 1, 2, 2, 1, 0}},
      {R"({"indices":[]})", {"indices"}, std::vector<std::uint32_t>{}},
      {R"({"indices":[0,1]})", {"indices"}, std::nullopt},
      {R"({"indices":[0,-1,2]})", {"indices"}, std::nullopt},
      {R"({"indices_bin":"AAAAAAEAAAACAAAA","indices":[5,5,5]})", {"indices", "indices_bin"},
       std::vector<std::uint32_t>{0, 1, 2}},
      // A blob that does not decode leaves the mesh without indices, never falling back.
      {R"({"indices_bin":"!!!!","indices":[5,5,5]})", {"indices", "indices_bin"}, std::nullopt},
      {R"({"indices_bin":7,"indices":[5,5,5]})", {"indices", "indices_bin"}, std::vector<std::uint32_t>{5, 5, 5}},
      // UTF-16 order: U+1F600 (a surrogate pair, D83D...) sorts before U+FFFD, unlike byte order.
      {"{\"\xEF\xBF\xBD\":1,\"\xF0\x9F\x98\x80\":2,\"a\":3,\"ab\":4,\"B\":5}",
       {"B", "a", "ab", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}, std::nullopt},
  };
  // coordinates never becomes a member, while indices and indices_bin do. Indices count only as a
  // whole list of non-negative values in threes, so [0,1] or a negative entry give none while []
  // gives an empty list. A decodable indices_bin wins over indices, and a non-string one is
  // ignored in favour of indices.
  for (const Case& c : cases) {
    auto doc = json::parse(c.mesh);
    ASSERT_TRUE(doc.ok()) << c.mesh;
    auto mesh = read_slim_mesh(doc.value().root());
    ASSERT_TRUE(mesh.ok()) << c.mesh;
    std::vector<std::string> keys;
    for (const SlimMember& m : mesh.value().members) keys.push_back(m.key);
    EXPECT_EQ(keys, c.keys) << c.mesh;
    EXPECT_EQ(mesh.value().indices, c.indices) << c.mesh;
  }
  // The top-level value parses fine; read_slim_mesh itself refuses it for not being an object.
  auto number = json::parse("42");
  auto refused = read_slim_mesh(number.value().root());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a mesh must be a JSON object");
}

TEST(SlimMesh, MemberTextsAreJsDialect) {
  // Member texts are rewritten in the JS dialect: keys sorted, 1.0 becomes 1, 1e21 becomes 1e+21
  // and -0.0 becomes 0. coordinates is left out, so only p remains as a member.
  auto doc = json::parse(R"({"p":{"b":1.0,"a":[1e21,0.5,-0.0]},"coordinates":[1]})");
  auto mesh = read_slim_mesh(doc.value().root());
  ASSERT_TRUE(mesh.ok());
  ASSERT_EQ(mesh.value().members.size(), 1u);
  EXPECT_EQ(mesh.value().members[0].js_text, R"({"a":[1e+21,0.5,0],"b":1})");
}

TEST(SlimGroup, KeptDocumentDropsMeshArraysOfPackedIdsOnly) {
  SiteFixture f = two_buildings();
  // b1 is packed (it loses coordinates and indices), b2 has an empty range (kept whole), x is
  // not a site id (kept whole); a repeated key keeps its first place and its last value.
  const std::string text =
      R"({"x":{"coordinates":[1,2,3]},"b1":{"coordinates":[0,0,0],"indices":[0,0,0],"name":"n","Z":2.50},)"
      R"("b2":{"coordinates":[4,5,6],"indices":[]},"x":{"v":1}})";
  // Slims are built for each assigned building in order, b1 then b2. The kept document is the
  // group as read, with mesh arrays removed only from the entries of packed ids.
  auto read = read_slim_group(f.assignment.buildings, SlimGroup::Geometries, text, "geometries");
  ASSERT_TRUE(read.ok());
  const SlimGroupRead& r = read.value();
  EXPECT_FALSE(r.deferred);
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& e : r.document.entries()) kept.emplace_back(e.key, e.json_text);
  // b1's entry is written again after its arrays are removed, so its 2.50 reads 2.5.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"x", R"({"v":1})"},
      {"b1", R"({"name":"n","Z":2.5})"},
      {"b2", R"({"coordinates":[4,5,6],"indices":[]})"},
  };
  EXPECT_EQ(kept, want);
  // One slim per assigned building, none for x.
  ASSERT_EQ(r.slims.size(), 2u);
  // The slim mesh is read before the arrays are dropped: b1 keeps its indices.
  EXPECT_EQ(r.slims[0].indices, (std::vector<std::uint32_t>{0, 0, 0}));
  // b1's members are indices, name and Z; coordinates is never a member.
  EXPECT_EQ(r.slims[0].members.size(), 3u);
  EXPECT_EQ(r.slims[1].indices, std::vector<std::uint32_t>{});
}

TEST(SlimGroup, RepeatedSiteIdGetsEqualSlims) {
  // Buildings a, b, a: the third entry repeats the first id, so its slim must equal the first
  // one's.
  SiteFixture f(1, {{"a", box_at(0, 0)}, {"b", {}}, {"a", {}}});
  auto read = read_slim_group(f.assignment.buildings, SlimGroup::Geometries,
                              R"({"a":{"k":1,"coordinates":[]},"b":{}})", "geometries");
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.value().slims.size(), 3u);
  // Only k is a member; the coordinates array is not.
  EXPECT_EQ(read.value().slims[2].members.size(), 1u);
  EXPECT_EQ(read.value().slims[2].members[0].js_text, read.value().slims[0].members[0].js_text);
  // Packed at its first position, so the kept entry loses its coordinates.
  EXPECT_EQ(*read.value().document.find("a"), R"({"k":1})");
}

TEST(SlimGroup, ImmediateRefusals) {
  SiteFixture f = two_buildings();
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "geometries must be a JSON object"},
      {"\"s\"", "geometries must be a JSON object"},
      {"null", "geometries must be a JSON object"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_slim_group(f.assignment.buildings, SlimGroup::Geometries, text, "geometries");
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message);
  }
  // An unclosed object is a syntax error, reported with the group name as prefix and a position
  // instead of the fixed message.
  auto open = read_slim_group(f.assignment.buildings, SlimGroup::Geometries, R"({"b1":{})", "geometries");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().rfind("geometries: ", 0), 0u);
  EXPECT_NE(open.error().find(" at line 1 column "), std::string::npos);
}

TEST(SiteGroups, RefusalOrder) {
  SiteFixture f = two_buildings();
  const std::string good_geometries = R"({"b1":{},"b2":{}})";
  const std::string missing_b2 = R"({"b1":{}})";
  const std::string b2_number = R"({"b1":{},"b2":42})";
  const std::string good_context = R"({"c1":{}})";
  const std::string bad = "{";
  // Arguments follow SiteDocumentTexts order: geometries, context_geometry, ground_geometry,
  // vegetation, ground_materials.
  auto with = [](std::optional<std::string_view> g, std::optional<std::string_view> c,
                 std::optional<std::string_view> gg, std::optional<std::string_view> v,
                 std::optional<std::string_view> gm) { return SiteDocumentTexts{g, c, gg, v, gm}; };
  // An empty terrain handle, used here only to clash with a ground document.
  auto terrain = read_site_terrain("{}").value();

  // Both a terrain document and a handle: refused before anything is parsed.
  EXPECT_EQ(refusal(f.read(with(bad, bad, "{}", bad, bad), "{", std::nullopt, terrain)),
            "ground_geometry: give the document or the terrain handle, not both");
  // Immediate refusals in document order.
  EXPECT_EQ(refusal(f.read(with("[]", bad, std::nullopt, std::nullopt, std::nullopt))),
            "geometries must be a JSON object");
  // Each case fixes every document before the one under test, so the first bad document in that
  // order is reported even when later ones are bad too.
  EXPECT_EQ(refusal(f.read(with(good_geometries, "[]", std::nullopt, std::nullopt, std::nullopt))),
            "context_geometry must be a JSON object");
  EXPECT_EQ(refusal(f.read(with(good_geometries, good_context, "null", bad, std::nullopt))),
            "ground_geometry must be a JSON object");
  EXPECT_EQ(refusal(f.read(with(good_geometries, good_context, std::nullopt, "[1]", bad))),
            "vegetation must be a JSON object");
  EXPECT_EQ(refusal(f.read(with(good_geometries, good_context, std::nullopt, "{}", "1"))),
            "ground_materials must be a JSON object");
  // With all documents passing, a syntax error in the polygon is the next refusal, prefixed
  // "polygon: ".
  EXPECT_EQ(refusal(f.read(with(good_geometries, std::nullopt, std::nullopt, std::nullopt, std::nullopt), "{"))
                .rfind("polygon: ", 0),
            0u);
  // Deferred refusals wait for every document and the polygon, geometries before context.
  EXPECT_EQ(refusal(f.read(with(missing_b2, "{}", std::nullopt, "[]", std::nullopt))),
            "vegetation must be a JSON object");
  // With only the deferred refusal left, a bad polygon is still reported first.
  EXPECT_EQ(refusal(f.read(with(missing_b2, "{}", std::nullopt, std::nullopt, std::nullopt), "{")).rfind("polygon: ", 0),
            0u);
  // Now the missing b2 is reported, named by the packed site's id.
  EXPECT_EQ(refusal(f.read(with(missing_b2, "{}", std::nullopt, std::nullopt, std::nullopt))),
            "geometries: the packed site names b2 but the group does not hold it");
  // A building entry that is not an object fails in read_slim_mesh, and this too waits for the
  // immediate checks.
  EXPECT_EQ(refusal(f.read(with(b2_number, "{}", std::nullopt, std::nullopt, std::nullopt))),
            "a mesh must be a JSON object");
  // Geometries hold both buildings, so the context group is checked next, and the empty context
  // document lacks c1.
  EXPECT_EQ(refusal(f.read(with(good_geometries, "{}", std::nullopt, std::nullopt, std::nullopt))),
            "context-geometry: the packed site names c1 but the group does not hold it");
  // A deferred refusal comes after the layer pass's tile count check.
  SiteFixture short_list = two_buildings();
  // With one tile dropped, the layer pass refuses on the count (2 assigned, 1 given) ahead of the
  // missing b2.
  short_list.tiles.pop_back();
  EXPECT_EQ(refusal(short_list.read(with(missing_b2, std::nullopt, std::nullopt, std::nullopt, std::nullopt))),
            "the layers need the 2 tiles the site was assigned over, got 1");
  // ... and before a handle's kept refusal.
  auto unreadable = read_site_terrain(R"({"t1":{"coordinates":[1,2,3,4],"indices":[0,0,0]}})").value();
  // The handle keeps a refusal for t1's four coordinate values, yet the deferred geometries
  // refusal is the one returned.
  EXPECT_EQ(refusal(f.read(with(missing_b2, std::nullopt, std::nullopt, std::nullopt, std::nullopt), "null",
                           std::nullopt, unreadable)),
            "geometries: the packed site names b2 but the group does not hold it");
}

TEST(SiteGroups, AcceptedSiteKeepsSlimsAndDocuments) {
  SiteFixture f = two_buildings();
  // b1 is packed, so its kept entry loses coordinates and indices and reads {}. extra is not a
  // site id and stays as written.
  const std::string geometries = R"({"b1":{"coordinates":[1,2,3],"indices":[0,0,0]},"b2":{"n":1},"extra":[1]})";
  auto state = f.read({geometries, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(state.ok()) << state.error();
  const SiteState& s = state.value();
  ASSERT_TRUE(s.layers.geometries_slim);
  // Two slims, one per building; extra gets none.
  EXPECT_EQ(s.layers.geometries_slim->size(), 2u);
  EXPECT_FALSE(s.layers.context_slim);
  ASSERT_TRUE(s.geometries_document);
  EXPECT_EQ(*s.geometries_document->find("b1"), "{}");
  EXPECT_EQ(*s.geometries_document->find("extra"), "[1]");
  EXPECT_FALSE(s.context_document);
  // One cell per member of every tile; no context cells without a context document.
  ASSERT_EQ(s.layers.geometries_cells.size(), 2u);
  // b1 is tile 0's only member, and tile 1 has no building.
  EXPECT_EQ(s.layers.geometries_cells[0].size(), 1u);
  EXPECT_EQ(s.layers.geometries_cells[1].size(), 0u);
  EXPECT_TRUE(s.layers.context_cells.empty());
  EXPECT_EQ(s.tiles.size(), 2u);
  // The value comes from the fixture's site configuration.
  EXPECT_EQ(s.config.inference_size_m, 512.0);
}

}  // namespace
}  // namespace om::site
