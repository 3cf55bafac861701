/*
 * Checks two output paths of building assignment. A normalised building record is viewed through
 * footprint_view and extruded; this must give the same mesh map and attributes as its own written
 * JSON text after it is read back. write_tiled_text must also frame tiles that have no buildings
 * as empty objects, and it must write tile ids as escaped JSON strings. place_into fills a buffer
 * of the reported size and must leave every text piece empty afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "buildings/assign_extrude.h"
#include "json/json_reader.h"

namespace om::buildings {
namespace {

// Copies a tiled text into one string of its announced size. Each piece must be consumed by
// place_into, so a piece that is not empty afterwards marks text that never reached the buffer.
std::string placed(TiledText text) {
  std::string out(text.size, '\0');
  text.place_into({reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  for (const std::string& piece : text.pieces) EXPECT_TRUE(piece.empty());
  return out;
}

// A normalised record reads through the walk's view as its own normalised text would.
TEST(AssignExtrude, RecordViewMatchesItsText) {
  const std::string area =
      R"({"features":[{"id":"f","geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[0,1]]]},)"
      R"("properties":{"height":" 12 ","min_height":"2","num_floors":3.9,"source_id":12.50}}]})";
  auto doc = json::parse(area);
  ASSERT_TRUE(doc.ok());
  auto records = normalize_buildings(doc.value().root(), "osm");
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records.value().size(), 1u);
  std::string text;
  write_normalized_buildings(records.value(), text);
  auto back = json::parse(text);
  ASSERT_TRUE(back.ok());
  const json::Value feature = *back.value().root().find("features")->elements().begin();

  const frames::LocalFrame frame = frames::LocalFrame::at(0, 0);
  extrude::ExtrusionWalk from_record(frame, 9), from_text(frame, 9);
  ASSERT_TRUE(from_record.add(footprint_view(records.value()[0]), 0).ok());
  ASSERT_TRUE(from_text.add(extrude::footprint_view(feature), 0).ok());
  const auto a = std::move(from_record).finish();
  const auto b = std::move(from_text).finish();
  std::string ta, tb;
  extrude::write_building_mesh_map(a, ta);
  extrude::write_building_attributes(a, ta);
  extrude::write_building_mesh_map(b, tb);
  extrude::write_building_attributes(b, tb);
  EXPECT_EQ(ta, tb);
  // After normalisation the spaces around the height string are gone, 3.9 floors becomes 3, and
  // the id 12.50 is written as 12.5, which also keys the building.
  EXPECT_NE(ta.find(R"("12.5":{"height":12.0,"min_height":2.0,"num_floors":3,"source_id":12.5})"),
            std::string::npos);
}

TEST(AssignExtrude, EmptyRectanglesFrameTheDocument) {
  TiledBuildings tiled;
  tiled.tile_ids = {"a", "b\"c"};
  tiled.built.resize(2);
  // The first call takes a copy of tiled, so the second call still has both ids; the quote inside
  // b"c comes out escaped.
  EXPECT_EQ(placed(write_tiled_text(TiledBuildings(tiled), FootprintOutput::Meshes)),
            R"({"a":{},"b\"c":{}})");
  EXPECT_EQ(placed(write_tiled_text(std::move(tiled), FootprintOutput::MeshesAndAttributes)),
            R"({"a":{"meshes":{},"attributes":{}},"b\"c":{"meshes":{},"attributes":{}}})");
}

}  // namespace
}  // namespace om::buildings
