// The encoder on bodies the host cannot send (group names outside the body document, vertices
// kept, instance summaries of other builders), and the module entry's refusals in step order.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "site_artifacts/artifact_package.h"
#include "site_artifacts/body_document.h"
#include "site_artifacts/body_frame.h"

namespace om::artifacts {
namespace {

// The largest value a uint32 holds.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// The first three limits, at the uint32 maximum, are the total bytes, meshes and instances, in the
// order the refusals below name them.
const ArtifactLimits kLimits{kMax32, kMax32, kMax32, 16384};

template <class T>
T read_at(const RawBuffer& frame, std::size_t at) {
  T v{};
  std::memcpy(&v, frame.data() + at, sizeof(T));
  return v;
}

// The element count of the section of `role`, from the frame's record table.
std::uint64_t section_count(const RawBuffer& frame, std::uint16_t role) {
  // The section count is a uint32 at byte 20. Records of 32 bytes start at byte 32, each with a
  // uint16 role at its start and a uint64 element count 8 bytes in.
  const auto n = read_at<std::uint32_t>(frame, 20);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (read_at<std::uint16_t>(frame, 32 + 32 * i) == role) {
      return read_at<std::uint64_t>(frame, 32 + 32 * i + 8);
    }
  }
  // Records a failure without stopping the test; the 0 it returns will then fail the caller's
  // comparison too.
  ADD_FAILURE() << "no section of role " << role;
  return 0;
}

// Two triangles sharing an edge, drawn with 6 vertices.
BodyMesh quad(std::string_view id) {
  BodyMesh m;
  m.id = id;
  // Vertices 3 and 4 repeat vertices 0 and 2, so only 4 of the 6 points are distinct.
  m.coordinates = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
  m.indices = {0, 1, 2, 3, 4, 5};
  return m;
}

// A body of one-quad mesh groups, one per name.
GeometryBody body_of(std::initializer_list<std::string_view> names) {
  GeometryBody body;
  for (std::string_view name : names) {
    BodyMeshGroup& group = body.mesh_groups.emplace_back();
    group.name = name;
    group.meshes.push_back(quad("q"));
  }
  return body;
}

TEST(EncodeBodyFrame, WeldsEachMeshUnlessTheBodyKeepsItsVertices) {
  GeometryBody body = body_of({"geometries"});
  auto welded = encode_body_frame(body, kLimits, false);
  ASSERT_TRUE(welded) << welded.error();
  // After welding, the 6 vertices become 4 distinct points, giving 4 × 3 = 12 values in the
  // section of role 1.
  EXPECT_EQ(section_count(welded.value().frame, 1), 12u);
  // The 6 indices are kept as they are.
  EXPECT_EQ(section_count(welded.value().frame, 2), 6u);
  EXPECT_EQ(welded.value().mesh_count, 1u);
  // The body is not changed by its encoding.
  EXPECT_EQ(body.mesh_groups[0].meshes[0].coordinates.size(), 18u);

  body.keep_vertices = true;
  auto kept = encode_body_frame(body, kLimits, false);
  ASSERT_TRUE(kept);
  // Keeping the vertices leaves all 6 × 3 = 18 values.
  EXPECT_EQ(section_count(kept.value().frame, 1), 18u);
  EXPECT_EQ(kept.value().mesh_count, 1u);
}

TEST(EncodeBodyFrame, GroupNamesOutsideTheListOrRepeatedAreTheTablesRefusal) {
  // A single unknown group name is enough for the whole body to be refused.
  auto roofs = encode_body_frame(body_of({"roofs"}), kLimits, false);
  ASSERT_FALSE(roofs);
  EXPECT_EQ(roofs.error(), "invalid geometry document: unknown or duplicate geometry group roofs");
  auto twice = encode_body_frame(body_of({"geometries", "geometries"}), kLimits, false);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(),
            "invalid geometry document: unknown or duplicate geometry group geometries");
  // Further names of the table are accepted from other builders.
  EXPECT_TRUE(encode_body_frame(body_of({"openings"}), kLimits, false));
}

TEST(EncodeBodyFrame, MalformedMeshesAreThePackersRefusalUnwrapped) {
  GeometryBody body = body_of({"geometries"});
  // 18 values become 17, which is not a whole number of triples.
  body.mesh_groups[0].meshes[0].coordinates.pop_back();
  auto r = encode_body_frame(body, kLimits, false);
  ASSERT_FALSE(r);
  // The packer's message comes through unchanged, without the "invalid geometry document" prefix.
  EXPECT_EQ(r.error(), "mesh 0: coordinates length 17 is not a multiple of 3");
}

GeometryBody instance_body(std::string metadata) {
  GeometryBody body;
  // The metadata text must be valid JSON, because `value()` is taken without a check. The instance
  // values start out empty.
  body.vegetation_instances = BodyInstances{json::OwnedDocument::parse(std::move(metadata)).value(), {}};
  return body;
}

TEST(EncodeBodyFrame, InstanceSummariesOfOtherBuilders) {
  // A "groups" object, rather than an array, is accepted and gives no instances.
  auto as_object = encode_body_frame(
      instance_body(R"({"registryVersion":"1","groups":{"template":"a"}})"), kLimits, false);
  ASSERT_TRUE(as_object) << as_object.error();
  EXPECT_EQ(as_object.value().instance_count, 0u);

  // A group with neither ids nor a template is refused as an invalid group.
  auto no_ids = encode_body_frame(instance_body(R"({"registryVersion":"1","groups":[{}]})"),
                                  kLimits, false);
  ASSERT_FALSE(no_ids);
  EXPECT_EQ(no_ids.error(), "vegetation instance group is invalid");

  // Without "registryVersion", the whole instance summary is refused.
  auto no_version = encode_body_frame(instance_body(R"({"groups":[]})"), kLimits, false);
  ASSERT_FALSE(no_version);
  EXPECT_EQ(no_version.error(), "vegetation-instances is invalid");

  // A group without a template goes to the table with an empty template text, which the
  // frame's read-back refuses: no frame a reader would refuse is returned.
  GeometryBody untitled = instance_body(R"({"registryVersion":"1","groups":[{"ids":["x"]}]})");
  // Sixteen values for the one listed id, the same ratio that gives 32 values for the two ids
  // below.
  untitled.vegetation_instances->values.assign(16, 0);
  auto r = encode_body_frame(untitled, kLimits, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid geometry document: invalid instance template or span");

  GeometryBody named = instance_body(
      R"({"registryVersion":"1","groups":[{"template":"t","ids":["x","y"]},{"template":"u","ids":[]}]})");
  named.vegetation_instances->values.assign(32, 0);
  auto two = encode_body_frame(named, kLimits, false);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two.value().instance_count, 2u);
  EXPECT_EQ(section_count(two.value().frame, 3), 8u);
  EXPECT_EQ(section_count(two.value().frame, 14), 3u);
}

TEST(EncodeBodyFrame, FactsMatchTheFrameAndEqualBodiesGiveEqualFrames) {
  const GeometryBody body = body_of({"geometries"});
  // The same body is encoded twice with the flag set, and the two frames are then compared byte
  // for byte.
  auto a = encode_body_frame(body, kLimits, true);
  auto b = encode_body_frame(body, kLimits, true);
  ASSERT_TRUE(a && b);
  // The metadata length in the facts must equal the uint32 the frame stores at byte 16.
  EXPECT_EQ(a.value().metadata_byte_length, read_at<std::uint32_t>(a.value().frame, 16));
  ASSERT_EQ(a.value().frame.size(), b.value().frame.size());
  EXPECT_EQ(std::memcmp(a.value().frame.data(), b.value().frame.data(), a.value().frame.size()), 0);

  auto artifact = package_artifact(a.value());
  ASSERT_TRUE(artifact);
  EXPECT_EQ(artifact.value().frame_byte_length, a.value().frame.size());
  EXPECT_EQ(artifact.value().metadata_byte_length, a.value().metadata_byte_length);
  EXPECT_EQ(artifact.value().mesh_count, 1u);
  EXPECT_EQ(artifact.value().archive.size(), a.value().frame.size() + 124);
}

// `depth` arrays around a number: as a member of the extras object (the first level), the number
// stands depth + 2 levels deep.
std::string nested(int depth) {
  // `nested(2)` gives "[[1]]".
  return std::string(static_cast<std::size_t>(depth), '[') + "1" +
         std::string(static_cast<std::size_t>(depth), ']');
}

// `points(2)` gives "[[0,0,0],[0,0,0]]".
std::string points(std::size_t n) {
  std::string text = "[";
  for (std::size_t i = 0; i < n; ++i) text += i ? ",[0,0,0]" : "[0,0,0]";
  return text + "]";
}

// Through the module entry, in the order the steps meet them.
TEST(EncodeBodyDocument, RefusalsInStepOrder) {
  const std::string triangle = R"({"geometries":{"m":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]}}})";
  const std::string ten = R"({"geometries":{"m":{"coordinates":[0,0,0,1,0,0,0,1,0,0],"indices":[0,1,2]}}})";
  // The start of a group with a template and two ids; each case closes the "instances_bin" text
  // with its own base64.
  const std::string group = R"({"template":"t","ids":["a","b"],"instances_bin":")";
  struct Case {
    std::string name;
    std::string body;
    ArtifactLimits limits;
    std::string refusal;  // empty: encoded
  };
  const std::vector<Case> cases = {
      {"total 2^32", triangle, {kMax32 + 1, 0, 0, 0}, "maxTotalBytes must be a non-negative uint32 integer"},
      {"meshes 2^32", triangle, {kMax32, kMax32 + 1, kMax32 + 1, 0}, "maxMeshes must be a non-negative uint32 integer"},
      {"instances 2^32", triangle, {kMax32, 0, kMax32 + 1, 0}, "maxInstances must be a non-negative uint32 integer"},
      {"all 2^32 - 1", triangle, {kMax32, kMax32, kMax32, 0}, ""},
      // 12 values against 51 / 4 = 12: the bound passes and the frame is too long for 51 bytes.
      {"bound at n / 4", triangle, {51, 0, 0, 0}, "frame limit exceeded: total bytes"},
      {"bound one over", ten, {51, 0, 0, 0}, "geometry source element count exceeds its limit"},
      {"sensors alone", R"({"sensor-points":[[0,0,0]]})", kLimits,
       "geometry document has no supported geometry groups"},
      {"an empty mesh group", R"({"geometries":{}})", kLimits, ""},
      {"300000 points", R"({"geometries":{},"sensor-points":)" + points(300000) + "}", kLimits, ""},
      {"300001 points", R"({"geometries":{},"sensor-points":)" + points(300001) + R"(,"sensor-normals":7})",
       kLimits, "sensor-points length 300001 exceeds the maximum of 300000"},
      {"63 instance bytes",
       R"({"vegetation-instances":{"registry-version":"1","groups":[)" + group +
           std::string(84, 'A') + R"("}]}})",
       kLimits, "vegetation instance count or byte length is invalid"},
      {"64 instance bytes",
       R"({"vegetation-instances":{"registry-version":"1","groups":[)" + group +
           std::string(84, 'A') + R"(AA=="}]}})",
       kLimits, ""},
      {"extras 32 values deep", R"({"geometries":{"m":{"coordinates":[],"indices":[],"x":)" + nested(30) + "}}}",
       kLimits, ""},
      {"extras 33 values deep",
       R"({"geometries":{"m":{"coordinates":[],"indices":[],"x":)" + nested(31) + "}}}", kLimits,
       "metadata nesting limit exceeded"},
      {"not an object", "[]", kLimits, "body must be a JSON object"},
  };
  for (const Case& c : cases) {
    // Every case is encoded with the flag cleared.
    auto r = encode_body_document(c.body, c.limits, false);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.refusal) << c.name;
    }
  }
}

}  // namespace
}  // namespace om::artifacts
