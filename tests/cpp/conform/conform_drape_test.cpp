/*
 * Checks that read_solids and conform_scene refuse bad input with a message that names the fault.
 * conform_scene checks its arguments in a fixed order: skirt depth, epsilon, solids, terrain mesh,
 * mode, then edge rule. Each step below repairs one argument so the next refusal shows. With every
 * argument valid, an empty scene gives a zeroed report, and validate_scene_alignment gives "[]".
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "conform/conform_drape.h"

namespace om::conform {
namespace {

// A flat square at z = 10, 200 m on a side, given as four xyz vertices that kTriangles splits into
// two triangles.
const std::vector<double> kPlane = {-100, -100, 10, 100, -100, 10, 100, 100, 10, -100, 100, 10};
const std::vector<std::uint32_t> kTriangles = {0, 1, 2, 0, 2, 3};

TEST(ConformDrape, SolidsDocumentRefusals) {
  // In the last case, three coordinates make one vertex, so index 1 in the indices is out of
  // range.
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  [1]", "invalid type: sequence, expected a solids object {uuid: {...}} at line 1 column 2"},
      {"{\"a\": {}, \"a\": {}}", "duplicate solid id 'a' at line 1 column 13"},
      {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
      {"{\"a\": {\"coordinates\": [0, 0, 0], \"indices\": [0, 0, 1]}}",
       "solid a: index 1 out of range: the mesh has 1 vertices"},
  };
  for (const auto& [text, want] : cases) {
    auto r = read_solids(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message(), want) << text;
  }
}

TEST(ConformDrape, RefusalsComeInTheirOrder) {
  const std::vector<std::array<double, 3>> none;
  SceneArgs args{"{\"a\": 1}", none, {}, {}};
  args.skirt_depth_m = -1.0;
  args.epsilon_m = -0.25;
  EXPECT_EQ(conform_scene(args, "x", "y").error().message(), "skirt_depth_m must be >= 0 (got -1)");
  args.skirt_depth_m = 0.5;
  EXPECT_EQ(conform_scene(args, "x", "y").error().message(), "epsilon_m must be > 0 (got -0.25)");
  args.epsilon_m = 1.0;
  EXPECT_EQ(conform_scene(args, "x", "y").error().message(), "solid a: missing coordinates / coordinates_bin");
  // An empty solids object passes, so the terrain check is reached with both terrain vectors still
  // empty.
  args.solids_json = "{}";
  EXPECT_EQ(conform_scene(args, "x", "y").error().message(),
            "malformed terrain mesh (coordinates/indices not %3 or index OOB)");
  args.terrain_coordinates = kPlane;
  args.terrain_indices = kTriangles;
  EXPECT_EQ(conform_scene(args, "Auto", "y").error().message(),
            "invalid mode 'Auto' (expected auto|force|passthrough)");
  EXPECT_EQ(conform_scene(args, "auto", "y").error().message(),
            "invalid edge_rule 'y' (expected clamp|skip)");
  EXPECT_EQ(conform_scene(args, "auto", "clamp").value(),
            R"({"solids":{},"sensor_points":[],"report":{"seated":0,"passthrough":0,"skipped_off_terrain":0,"skipped_non_finite":0,"max_lift_m":0.0}})");
  EXPECT_EQ(validate_scene_alignment(args).value(), "[]");
}

}  // namespace
}  // namespace om::conform
