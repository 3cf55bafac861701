/*
 * Checks the exact messages of tile payload and vegetation placement errors. Each factory formats
 * its arguments into a fixed sentence; the cases show which factories insert the id raw between
 * single quotes and which quote and escape it. uuid_shaped_keys picks the UUID-shaped keys out of
 * a list, and ground_material_uuid_keys prints them as a quoted, escaped array after a fixed
 * prefix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/tile_payload_error.h"

namespace om {
namespace {

TEST(TilePayloadError, Texts) {
  // Building and terrain names go between single quotes unchanged, so the id b'"1 keeps both its
  // quotes. message_text keeps its braces literally, so its text is not expanded as a template.
  const std::vector<std::pair<TilePayloadError, std::string>> cases = {
      {TilePayloadError::building_coordinates_missing("b'\"1"),
       "Building 'b'\"1': missing or non-sequence coordinates"},
      {TilePayloadError::building_coordinates_invalid("x"), "Building 'x': empty or invalid coordinates"},
      {TilePayloadError::building("k", "'indices' is present but is not an array"),
       "Building 'k': 'indices' is present but is not an array"},
      {TilePayloadError::terrain("solids_bbox", "mesh must be an object"),
       "Terrain 'solids_bbox': mesh must be an object"},
      {TilePayloadError::message_text("as {0} written"), "as {0} written"},
      {TilePayloadError::unknown_category_kind("tree"), "unknown category kind 'tree'"},
      {TilePayloadError::unknown_terrain_mode("flat"), "unknown terrain mode 'flat'"},
      {TilePayloadError::terrain_solids_shape(),
       "terrain solids must be one [min_x, min_y, max_x, max_y] or null per tile"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(TilePayloadError, UuidKeyList) {
  const std::string a = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const std::string b = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
  const std::string c = "00000000-0000-5000-8000-00000000002a";
  const std::vector<std::string_view> keys = {a, "asphalt", b, "6ba7b8109-dad-11d1-80b4-00c04fd430c8",
                                              "{" + a + "}", c, "6ba7b8109dad11d180b400c04fd430c8"};
  const auto found = uuid_shaped_keys(keys);
  EXPECT_EQ(found, (std::vector<std::string>{a, b, c}));
  const std::string prefix =
      "ground_materials keys must be material names (e.g. 'asphalt', 'vegetation', 'water', "
      "'concrete', 'soil'), not UUIDs. UUID keys found: ";
  // A single key is still written as a one-element array.
  EXPECT_EQ(TilePayloadError::ground_material_uuid_keys({a}).message(), prefix + "[\"" + a + "\"]");
  EXPECT_EQ(TilePayloadError::ground_material_uuid_keys(found).message(),
            prefix + "[\"" + a + "\", \"" + b + "\", \"" + c + "\"]");
  // Keys are written as JSON strings, so a double quote inside one is escaped.
  EXPECT_EQ(TilePayloadError::ground_material_uuid_keys({"a\"b"}).message(), prefix + "[\"a\\\"b\"]");
}

TEST(VegetationPlacementError, Texts) {
  // Vegetation feature ids go in double quotes with their own quotes escaped, unlike the building
  // ids above.
  EXPECT_EQ(VegetationPlacementError::polygon_ring_not_numeric("tree \"7\"").message(),
            "Vegetation feature \"tree \\\"7\\\"\" has a Polygon outer ring with no numeric [lon, lat] "
            "vertices, so it cannot be placed on a tile. Fix the ring's coordinates or drop the feature.");
  EXPECT_EQ(VegetationPlacementError::multipolygon_rings_not_numeric("f").message(),
            "Vegetation feature \"f\" is a MultiPolygon whose rings carry no numeric [lon, lat] vertices, "
            "so it cannot be placed on a tile. Fix the coordinates or drop the feature.");
  // The count of empty parts is printed in the parentheses.
  EXPECT_EQ(VegetationPlacementError::multipolygon_without_rings("f", 3).message(),
            "Vegetation feature \"f\" is a MultiPolygon whose parts carry no rings (3 empty part(s)), so it "
            "cannot be placed on a tile. Drop the feature, or supply at least one part with an outer ring.");
  // geometry_type_description and untyped_geometry_description supply the middle clause;
  // unsupported_geometry adds the rest, which is the same in both messages.
  EXPECT_EQ(VegetationPlacementError::unsupported_geometry(
                "f", VegetationPlacementError::geometry_type_description("LineString"))
                .message(),
            "Vegetation feature \"f\" has geometry type \"LineString\", so it cannot be placed on a tile. "
            "Supported: Point (used as-is), Polygon and MultiPolygon (seated at the outer ring's centroid).");
  EXPECT_EQ(VegetationPlacementError::unsupported_geometry(
                "f", VegetationPlacementError::untyped_geometry_description())
                .message(),
            "Vegetation feature \"f\" has no 'type' field and coordinates that are not a [lon, lat] pair, so "
            "it cannot be placed on a tile. Supported: Point (used as-is), Polygon and MultiPolygon (seated "
            "at the outer ring's centroid).");
}

}  // namespace
}  // namespace om
