// Mesh arms of an interior entity: narrowing, the `_bin` arms, refusals in reading order, the
// local placement and the global transform.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "base64/base64.h"
#include "core/f32_round.h"
#include "interior_parts/plan.h"
#include "json/json_reader.h"

namespace om::interior {
namespace {

// The outcome of one reading: the refusal text, the mesh's positions, or none when the entity
// holds no mesh. An empty error with none false means a mesh was read.
struct Read {
  std::string error;
  std::vector<Point3> positions;
  bool none = false;
};

// Wraps the entity and the global transform in one two-element array, so a single parse yields
// both as values; the global defaults to JSON null. Every refusal must name the Geometry field.
Read read(const std::string& entity, const std::string& global = "null") {
  const std::string text = "[" + entity + "," + global + "]";
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  std::vector<json::Value> v;
  for (json::Value e : doc.value().root().elements()) v.push_back(e);
  auto mesh = read_model_mesh(v[0], v[1]);
  Read r;
  if (!mesh) {
    r.error = mesh.error().message;
    EXPECT_EQ(mesh.error().field, FieldWord::Geometry);
  } else if (!mesh.value()) {
    r.none = true;
  } else {
    r.positions = mesh.value()->positions;
  }
  return r;
}

// The placement text is spliced ahead of payload, so it must end with a comma: a placement of
// "rotation":{"z":1}, gives {"geometry":{"rotation":{"z":1},"payload":{...}}}.
std::string payload(const std::string& members, const std::string& placement = "") {
  return R"({"geometry":{)" + placement + R"("payload":{)" + members + "}}}";
}

// Carries the floats' raw bytes in the machine's byte order, four bytes per value, as a
// coordinates_bin string holds them.
std::string floats_b64(std::vector<float> v) {
  return base64::encode({reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * 4});
}

// 0.1 comes back as the nearest binary32 widened to a double. 16777217 (2^24 + 1) has no binary32,
// so it rounds to its even neighbour 16777216. The list arm narrows to the same values that the
// float literals in bin already hold.
TEST(InteriorPlan, CoordinatesNarrowThroughBinary32InBothArms) {
  EXPECT_EQ(read(payload(R"("coordinates":[0.1,0,16777217],"indices":[])")).positions,
            (std::vector<Point3>{{0.10000000149011612, 0, 16777216}}));
  const std::string bin = floats_b64({0.1f, 0, 16777217.0f});
  EXPECT_EQ(read(payload(R"("coordinates_bin":")" + bin + R"(","indices":[])")).positions,
            read(payload(R"("coordinates":[0.1,0,16777217],"indices":[])")).positions);
  // The `_bin` string wins and the list is not read; a non-string `_bin` is passed over.
  EXPECT_TRUE(read(payload(R"("coordinates_bin":")" + bin +
                           R"(","coordinates":"x","indices":[])")).error.empty());
  // A null coordinates_bin falls through to the list, whose three numbers make one point.
  EXPECT_EQ(read(payload(R"("coordinates_bin":null,"coordinates":[1,2,3],"indices":[])"))
                .positions.size(), 1u);
  // 1e39 is past the largest binary32, so it rounds to infinity. The double just below
  // kF32Overflow still rounds to the largest finite float, so rounding overflows from kF32Overflow
  // on, and finite_as_f32 draws its line at the same place.
  EXPECT_EQ(round_to_f32(1e39), INFINITY);
  EXPECT_EQ(round_to_f32(-kF32Overflow), -INFINITY);
  EXPECT_EQ(round_to_f32(std::nextafter(kF32Overflow, 0.0)), 0x1.fffffep+127);
  EXPECT_FALSE(finite_as_f32(kF32Overflow));
  EXPECT_TRUE(finite_as_f32(std::nextafter(kF32Overflow, 0.0)));
}

// Each entity must be refused with exactly its text, which fixes which check is met first.
// "AAAAAAAA" decodes to 6 bytes, not a multiple of 4. "AAAAAAAAAAA=" decodes to 8 bytes, which is
// two floats and not a whole point. A bad coordinate is reported before a bad indices member. A
// non-string indices_bin is passed over, and the missing list is then reported.
TEST(InteriorPlan, RefusalsInReadingOrder) {
  const struct {
    std::string members, text;
  } cases[] = {
      {R"("coordinates_bin":"AAAA!AAA","indices":[])",
       "entity: coordinates_bin base64: Invalid symbol 33, offset 4."},
      {R"("coordinates_bin":"AAAA\nAAA","indices":[])",
       "entity: coordinates_bin base64: Invalid symbol 10, offset 4."},
      {R"("coordinates_bin":"AAAAAAAA","indices":[])", "entity: coordinates_bin byte length not divisible by 4"},
      {R"("coordinates_bin":"AAAAAAAAAAA=","indices":[])", "entity: coordinates length not divisible by 3"},
      {R"("coordinates_bin":null,"indices":[])", "entity: missing payload.coordinates"},
      {R"("coordinates":{},"indices":[])", "entity: coordinates not an array"},
      {R"("coordinates":[1,"2",3],"indices":"x")", "entity: non-numeric coordinate"},
      {R"("coordinates":[0,0,0],"indices":"x")", "entity: indices not an array"},
      {R"("coordinates":[0,0,0],"indices_bin":7)", "entity: missing payload.indices"},
      {R"("coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2.0])", "entity: non-integer index"},
      {R"("coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,9223372036854775808])",
       "entity: non-integer index"},
      {R"("coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,-1])", "entity: index -1 out of range"},
      {R"("coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,3])", "entity: index 3 out of range"},
      {R"("coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1])", "entity: indices length not divisible by 3"},
      {R"("coordinates":[0,0,0],"indices_bin":"/////wAAAAAAAAAA")", "entity: index -1 out of range"},
      {R"("coordinates":[0,0,0],"indices_bin":"AAAAAAA=")", "entity: indices_bin byte length not divisible by 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(payload(c.members)).error, c.text) << c.members;
}

// A payload outside geometry, a payload without indices, or an entity that is not an object yields
// none, not a refusal. Empty coordinates and indices still make a mesh, one with no positions.
TEST(InteriorPlan, NoMeshIsNotARefusal) {
  EXPECT_TRUE(read(R"({"coordinates":[0,0,0],"indices":[]})").none);
  EXPECT_TRUE(read(payload(R"("coordinates":[0,0,0])")).none);
  EXPECT_TRUE(read("[1]").none);
  const Read empty = read(payload(R"("coordinates":[],"indices":[])"));
  EXPECT_FALSE(empty.none);
  EXPECT_TRUE(empty.positions.empty());

  // entity_has_mesh goes by member names, not their types. The third entity counts even though its
  // values are not lists, and the second, which lacks an indices member, does not.
  auto doc = json::parse(R"([{"coordinates":[],"indices_bin":1},)"
                         R"({"geometry":{"payload":{"coordinates":[]}}},)"
                         R"({"geometry":{"payload":{"coordinates_bin":1,"indices":1}}}])");
  std::vector<bool> has;
  for (json::Value e : doc.value().root().elements()) has.push_back(entity_has_mesh(e));
  EXPECT_EQ(has, (std::vector<bool>{true, false, true}));
}

TEST(InteriorPlan, PlacementAndGlobalTransformInTheirOrder) {
  const std::string one = R"("coordinates":[1,2,3],"indices":[])";
  // The quaternion (0,0,1,0) is a half turn about z, taking (1,2,3) to (-1,-2,3).
  EXPECT_EQ(read(payload(one, R"("rotation":{"z":1,"w":0},)")).positions,
            (std::vector<Point3>{{-1, -2, 3}}));
  // With w left out, the result (-1,2,0) matches v + 2w(q×v) + 2q×(q×v) for q=(0,0,1) and w=1,
  // unnormalised: q×v=(0,1,0) and q×(q×v)=(-1,0,0).
  EXPECT_EQ(read(payload(R"("coordinates":[1,0,0],"indices":[])", R"("rotation":{"z":1},)"))
                .positions,
            (std::vector<Point3>{{-1, 2, 0}}));
  // Missing position axes count as zero, so only x moves, by 10.
  EXPECT_EQ(read(payload(one, R"("position":{"x":10},)")).positions,
            (std::vector<Point3>{{11, 2, 3}}));
  // A position given as an array is not read, and the point stays where it was.
  EXPECT_EQ(read(payload(one, R"("position":[1,2,3],)")).positions,
            (std::vector<Point3>{{1, 2, 3}}));
  const std::string unit = R"("coordinates":[1,1,1],"indices":[])";
  // Scale comes before translation: (1,1,1) scaled by 2 is (2,2,2), and then z gains 1.
  EXPECT_EQ(read(payload(unit), R"({"scale":2,"translation":{"z":1}})").positions,
            (std::vector<Point3>{{2, 2, 3}}));
  // A scale that is not a number is ignored, and so is a global that is not an object.
  EXPECT_EQ(read(payload(unit), R"({"scale":"2"})").positions, (std::vector<Point3>{{1, 1, 1}}));
  EXPECT_EQ(read(payload(unit), "[1]").positions, (std::vector<Point3>{{1, 1, 1}}));
  // A half turn about x takes (1,1,1) to (1,-1,-1), and a scale of -1 then gives (-1,1,1).
  EXPECT_EQ(read(payload(unit), R"({"rotation":{"x":1,"w":0},"scale":-1})").positions,
            (std::vector<Point3>{{-1, 1, 1}}));
}

}  // namespace
}  // namespace om::interior
