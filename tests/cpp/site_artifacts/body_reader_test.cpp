/*
 * Checks `read_artifact_body`, which reads a parsed body into mesh groups, source groups, sensors
 * and vegetation instances in two modes: a plain mode and a shape mode. Each case is read in both
 * modes and the result is rendered by `shape_of`, so one string holds either the body's structure
 * or the refusal text. In shape mode, a null group counts as absent, coordinate values are not
 * checked, and a version-only instance object is read. In both modes, mesh groups and source
 * groups come out in a fixed order whatever order the document lists them in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_reader.h"
#include "site_artifacts/body_reader.h"

namespace om::artifacts {
namespace {

// Holds the parsed document in the same object as the body read from it, so the document lives as
// long as the body does.
struct Read {
  json::Document doc;
  // A failed placeholder, replaced in `read()` by the real result.
  Result<GeometryBody, std::string> body = fail(std::string());
};

Read read(std::string_view text, bool shape) {
  // The text must be valid JSON, because `value()` is taken without a check.
  Read r{json::parse(text).value()};
  r.body = read_artifact_body(r.doc.root(), shape);
  return r;
}

// "name(meshes) ... | name(entries) ..." with " sensors" and " instances" when present. Built by
// appending only: GCC 12 misreads `"(" + std::to_string(...)` chains under -Wrestrict.
std::string shape_of(const GeometryBody& body) {
  std::string out;
  // Appends a name followed by its count in parentheses, for example "geometries(1)".
  const auto put = [&](std::string_view name, std::size_t n) {
    out += name;
    out += '(';
    out += std::to_string(n);
    out += ')';
  };
  // Each mesh group is followed by a space and each source group is preceded by one, so a body
  // with only a mesh group renders as "geometries(0) |".
  for (const BodyMeshGroup& g : body.mesh_groups) {
    put(g.name, g.meshes.size());
    out += ' ';
  }
  out += '|';
  for (const BodySourceGroup& g : body.source_groups) {
    out += ' ';
    put(g.name, g.entries.size());
  }
  if (body.sensors) out += " sensors";
  if (body.vegetation_instances) out += " instances";
  return out;
}

TEST(ReadArtifactBody, WhatEachModeReads) {
  const std::string tri = R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]})";
  const std::string tree = R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}})";
  struct Case {
    std::string body;
    std::string plain;  // the body's shape, or the refusal
    std::string shaped;
  };
  // "ground-geometry" comes before "geometries" in the text yet after it in the shape. A
  // vegetation object holding only a feature gives an empty vegetation mesh group in shape mode
  // only.
  const std::vector<Case> cases = {
      {"{}", "|", "|"},
      {R"({"geometries":null})", "geometry group geometries must be an object", "|"},
      {R"({"geometries":{}})", "geometries(0) |", "geometries(0) |"},
      {R"({"ground-geometry":{"z":)" + tri + R"(},"geometries":{"a":)" + tri + "}}",
       "geometries(1) ground-geometry(1) |", "geometries(1) ground-geometry(1) |"},
      {R"({"ground-materials":null})", "ground-materials must be an object",
       "ground-materials must be an object"},
      {R"({"ground-materials":{}})", "| ground-materials(0)", "| ground-materials(0)"},
      {R"({"vegetation":{"t":)" + tree + "}}", "| vegetation(1)", "vegetation(0) | vegetation(1)"},
      {R"({"vegetation":{"m":)" + tri + R"(,"t":)" + tree + R"(},"ground-materials":{"w":1}})",
       "vegetation(1) | ground-materials(1) vegetation(1)",
       "vegetation(1) | ground-materials(1) vegetation(1)"},
      {R"({"vegetation":null})", "vegetation must be an object", "|"},
      {R"({"vegetation":[]})", "vegetation must be an object", "vegetation must be an object"},
      {R"({"geometries":{"m1":{"coordinates":[0,0,false],"indices":[]}}})",
       "geometries mesh m1 coordinates must contain finite numbers", "geometries(1) |"},
      {R"({"vegetation-instances":{"registry-version":"1.2.0"}})", "vegetation-instances is invalid",
       "| instances"},
      {R"({"vegetation-instances":{"registry-version":1,"groups":[]}})",
       "vegetation-instances is invalid", "vegetation-instances is invalid"},
      {R"({"vegetation-instances":{"registry-version":"1","groups":{}}})",
       "vegetation-instances is invalid", "vegetation-instances is invalid"},
      {R"({"vegetation-instances":null})", "vegetation-instances must be an object", "|"},
      {R"({"vegetation-instances":{"registry-version":"1","groups":[7]}})",
       "vegetation instance group must be an object", "vegetation instance group must be an object"},
      {R"({"vegetation-instances":{"registry-version":"1","groups":[{"template":"t","ids":["a"],"instances_bin":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}]}})",
       "vegetation instance group is invalid", "vegetation instance group is invalid"},
      {R"({"vegetation-instances":{"registry-version":"1","groups":[{"template":"t","ids":[1],"instances_bin":""}]}})",
       "vegetation instance group is invalid", "vegetation instance group is invalid"},
      {R"({"sensor-normals":null})", "|", "|"},
      {R"({"sensor-points":null,"sensor-normals":[[0,0,1]]})",
       "sensor-normals requires sensor-points", "sensor-normals requires sensor-points"},
      {R"({"sensor-points":[[0,0,0],[1,2,3]],"sensor-normals":[[0,0,1],[1,0,0],[0,1,0]]})",
       "| sensors", "| sensors"},
      {R"({"sensor-points":[[0,0,0],[1,2]]})", "sensor-points[1] must be a [x, y, z] triple",
       "sensor-points[1] must be a [x, y, z] triple"},
      {R"({"sensor-points":[[0,"a",0]]})", "sensor-points[0][1] must be a number",
       "sensor-points[0][1] must be a number"},
      {R"({"sensor-points":[[0,0,true]]})", "sensor-points[0][2] must be a number",
       "sensor-points[0][2] must be a number"},
      {R"({"sensor-points":{}})", "sensor-points must be an array of [x, y, z] triples",
       "sensor-points must be an array of [x, y, z] triples"},
      {R"({"sensor-points":[],"sensor-normals":[[0,0,1]]})", "| sensors", "| sensors"},
  };
  for (const Case& c : cases) {
    // Each body is read in both modes, and the expected text is chosen per mode.
    for (bool shape : {false, true}) {
      const Read r = read(c.body, shape);
      const std::string got = r.body ? shape_of(r.body.value()) : r.body.error();
      EXPECT_EQ(got, shape ? c.shaped : c.plain) << c.body << (shape ? " (shape)" : "");
    }
  }
}

TEST(ReadArtifactBody, InstancesNarrowToF32WithRunningStarts) {
  // Two groups: two trees (64 bytes), then one (32 bytes).
  const std::string two(88, 'A'), one(44, 'A');
  const std::string text =
      R"({"vegetation-instances":{"registry-version":"1.2.0","groups":[{"template":"a","ids":["x","y"],"instances_bin":")" +
      two.substr(0, 86) + R"(=="},{"template":"b","ids":["z"],"instances_bin":")" +
      one.substr(0, 43) + R"(="}]}})";
  const Read r = read(text, false);
  ASSERT_TRUE(r.body) << r.body.error();
  const BodyInstances& instances = *r.body.value().vegetation_instances;
  EXPECT_EQ(instances.values.size(), 48u);
  // The version key is rewritten from "registry-version" to "registryVersion", and each group
  // gains a "start" member.
  EXPECT_EQ(instances.metadata.text(),
            R"({"registryVersion":"1.2.0","groups":[{"template":"a","ids":["x","y"],"start":0},{"template":"b","ids":["z"],"start":8}]})");
}

}  // namespace
}  // namespace om::artifacts
