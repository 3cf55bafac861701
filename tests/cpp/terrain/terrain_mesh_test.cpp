/*
 * Table-driven checks run validate_terrain_meshes and prepare_terrain_meshes on the same parsed
 * document. Validation refuses with one message that names the first bad member, while preparation
 * still returns one PreparedTerrainMesh per member, bad or not. Each prepared mesh records whether
 * it can be sliced, the coordinates it parsed, the compact text of the member, which is "null" for
 * sliceable ones, and its sibling keys. Two further tests cover terrain_triangle_bounds and the
 * way an unsliceable mesh keeps its siblings and its own indices text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "terrain/terrain_mesh.h"

namespace om::terrain {
namespace {

// What preparation is expected to give for one member.
struct Prepared {
  // The expected value of sliceable(). A mesh can carry coordinates and still not be sliceable, as
  // the out-of-range index case shows.
  bool sliceable;
  std::vector<double> coordinates;
  // Holds the compact text of the member, and "null" for sliceable members and for a null member.
  std::string source;                  // compact text
  // Keys other than coordinates and indices, in document order, such as coordinates_bin, mesh_id
  // or id.
  std::vector<std::string> sibling_keys;
};

struct Case {
  const char* name;
  const char* document;
  // Only the first refusal->size() characters of the message are compared, so a shorter text such
  // as wire_float matches a longer message.
  std::optional<std::string> refusal;  // the full display text, or success
  std::vector<Prepared> prepared;      // one per member
};

std::vector<Case> cases() {
  const std::string wire_negative =
      "Terrain 'm': a negative integer (-2) is not a wire index: an `indices` element must be a "
      "non-negative JSON integer.";
  const std::string wire_float = "Terrain 'm': a JSON float (2.0) is not a wire index";
  // Case notes: "nested coordinates" is refused by validation yet prepared as sliceable with the
  // triples flattened. When both coordinates and indices are wrong, the coordinates are reported.
  // In "third mesh named", p and q are valid, so the refusal names r.
  return {
      {"empty document", "{}", std::nullopt, {}},
      {"null mesh", R"({"a":null})", "Terrain 'a': mesh must be an object", {{false, {}, "null", {}}}},
      {"blob members only", R"({"m":{"coordinates_bin":"AA==","indices_bin":"AA=="}})",
       "Terrain 'm': coordinates must be an array",
       {{false, {}, R"({"coordinates_bin":"AA==","indices_bin":"AA=="})", {"coordinates_bin", "indices_bin"}}}},
      {"four values", R"({"m":{"coordinates":[0,0,0,1],"indices":[0,0,0]}})",
       "Terrain 'm': coordinates has 4 values; require a non-empty list of xyz triples",
       {{false, {}, R"({"coordinates":[0,0,0,1],"indices":[0,0,0]})", {}}}},
      {"nested coordinates", R"({"m":{"coordinates":[[0,0,0],[1,0,0],[0,1,0]],"indices":[0,1,2]}})",
       "Terrain 'm': coordinates must contain only finite numbers",
       {{true, {0, 0, 0, 1, 0, 0, 0, 1, 0}, "null", {}}}},
      {"index past the vertices", R"({"m":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,3]}})",
       "Terrain 'm': index 3 out of range: the mesh has 3 vertices",
       {{false, {0, 0, 0, 1, 0, 0, 0, 1, 0}, R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,3]})", {}}}},
      {"negative index", R"({"m":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,-2]}})", wire_negative,
       {{false, {0, 0, 0, 1, 0, 0, 0, 1, 0}, R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,-2]})", {}}}},
      {"float index", R"({"m":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2.0]}})", wire_float,
       {{false, {0, 0, 0, 1, 0, 0, 0, 1, 0}, R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2.0]})", {}}}},
      {"no indices", R"({"m":{"coordinates":[0,0,0],"mesh_id":7}})", "Terrain 'm': indices must be an array",
       {{false, {}, R"({"coordinates":[0,0,0],"mesh_id":7})", {"mesh_id"}}}},
      {"indices not triangles", R"({"m":{"coordinates":[0,0,0],"indices":[0,0]}})",
       "Terrain 'm': indices has 2 values; require a non-empty list of triangles",
       {{false, {0, 0, 0}, R"({"coordinates":[0,0,0],"indices":[0,0]})", {}}}},
      {"both wrong reports coordinates", R"({"m":{"coordinates":[0,"x",0],"indices":"no"}})",
       "Terrain 'm': coordinates must contain only finite numbers",
       {{false, {}, R"({"coordinates":[0,"x",0],"indices":"no"})", {}}}},
      {"third mesh named", R"({"p":{"coordinates":[0,0,0],"indices":[0,0,0]},"q":{"coordinates":[0,0,0],"indices":[0,0,0],"id":"x"},"r":[]})",
       "Terrain 'r': mesh must be an object",
       {{true, {0, 0, 0}, "null", {}}, {true, {0, 0, 0}, "null", {"id"}}, {false, {}, "[]", {}}}},
  };
}

TEST(TerrainMesh, ValidationAndPreparationTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto doc = json::parse(c.document);
    ASSERT_TRUE(doc.ok());
    const auto verdict = validate_terrain_meshes(doc.value().root());
    if (c.refusal) {
      ASSERT_FALSE(verdict.ok());
      EXPECT_EQ(verdict.error().message().substr(0, c.refusal->size()), *c.refusal);
    } else {
      EXPECT_TRUE(verdict.ok());
    }
    // Preparation runs even when validation refused, because the table also describes how refused
    // documents are prepared.
    const auto meshes = prepare_terrain_meshes(doc.value().root());
    ASSERT_EQ(meshes.size(), c.prepared.size());
    for (std::size_t i = 0; i < meshes.size(); ++i) {
      const PreparedTerrainMesh& m = meshes[i];
      const Prepared& want = c.prepared[i];
      EXPECT_EQ(m.sliceable(), want.sliceable);
      EXPECT_EQ(m.coordinates, want.coordinates);
      EXPECT_EQ(m.source.text, want.source);
      std::vector<std::string> keys;
      for (const JsonMember& s : m.siblings) keys.push_back(s.key);
      EXPECT_EQ(keys, want.sibling_keys);
      // A sliceable mesh gets one bound per triangle, which is indices size / 3; an unsliceable
      // one gets none.
      if (m.sliceable()) {
        EXPECT_EQ(m.triangle_min.size(), m.indices->size() / 3);
      } else {
        EXPECT_TRUE(m.triangle_min.empty());
      }
    }
  }
}

// Triangle 0 uses vertices 0, 1 and 2, whose x values are all 5, so min and max are both 5, and
// whose y values give -3 to 7. Triangle 1 uses vertices 0, 3 and 1: the NaN x turns both x bounds
// into NaN instead of being skipped, and y gives 1 to 7.
TEST(TerrainMesh, TriangleBoundsKeepDegenerateAndNanAxes) {
  PreparedTerrainMesh m;
  m.coordinates = {5, 1, 0, 5, 7, 0, 5, -3, 0, NAN, 2, 0};
  const std::vector<std::uint32_t> idx = {0, 1, 2, 0, 3, 1, 2};  // the trailing index is ignored
  terrain_triangle_bounds(m, idx);
  ASSERT_EQ(m.triangle_min.size(), 2u);
  EXPECT_EQ(m.triangle_min[0].x, 5.0);
  EXPECT_EQ(m.triangle_max[0].x, 5.0);
  EXPECT_EQ(m.triangle_min[0].y, -3.0);
  EXPECT_EQ(m.triangle_max[0].y, 7.0);
  EXPECT_TRUE(std::isnan(m.triangle_min[1].x) && std::isnan(m.triangle_max[1].x));
  EXPECT_EQ(m.triangle_min[1].y, 1.0);
  EXPECT_EQ(m.triangle_max[1].y, 7.0);
}

// Index 9 is out of range for 2 vertices, so the mesh is not sliceable. Siblings b and a keep
// their document order. Values are re-serialised compactly, so 1e20 comes back as 1e+20, while
// own_indices keeps its text and its element count of 3.
TEST(TerrainMesh, PassthroughKeepsOwnIndicesAndSiblingOrder) {
  auto doc = json::parse(R"({"m":{"b":1,"coordinates":[0,0,0,1,1,1],"a":[2.5,1e20],"indices":[0,1,9]}})");
  ASSERT_TRUE(doc.ok());
  const auto meshes = prepare_terrain_meshes(doc.value().root());
  ASSERT_EQ(meshes.size(), 1u);
  ASSERT_FALSE(meshes[0].sliceable());
  ASSERT_EQ(meshes[0].siblings.size(), 2u);
  EXPECT_EQ(meshes[0].siblings[0].key, "b");
  EXPECT_EQ(meshes[0].siblings[1].value.text, "[2.5,1e+20]");
  ASSERT_TRUE(meshes[0].own_indices);
  EXPECT_EQ(meshes[0].own_indices->text, "[0,1,9]");
  EXPECT_EQ(meshes[0].own_indices->array_size, 3u);
}

}  // namespace
}  // namespace om::terrain
