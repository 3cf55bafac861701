/*
 * Tests geojson_layers_to_dotbim, which turns a JSON object of named GeoJSON feature collections
 * into one mesh list per layer, and wrap_mesh_to_bim_file, which places a single mesh into a full
 * document. Both outcomes of a conversion are compared as plain strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tessellate/bim_document.h"
#include "tessellate/tessellate_layers.h"

namespace om::tessellate {
namespace {

// Gives the converted text on success, or "ERR " followed by the error message, so success and
// failure compare the same way.
std::string convert(std::string_view text) {
  auto r = geojson_layers_to_dotbim(text);
  return r.ok() ? r.value() : "ERR " + r.error().message();
}

// Wraps one geometry into a FeatureCollection holding a single feature.
std::string fc(std::string_view geometry) {
  return R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":)" +
         std::string(geometry) + "}]}";
}

TEST(TessellateLayers, Documents) {
  EXPECT_EQ(convert("{}"), "{}");
  // A non-object layer value and a collection whose features is not an array both give an empty
  // layer.
  EXPECT_EQ(convert(R"({"a":5,"b":{"features":1}})"), R"({"a":[],"b":[]})");
  // A closed square: five vertices (the closing one kept), two triangles.
  const std::string square = convert(
      "{\"w\":" + fc(R"({"type":"Polygon","coordinates":[[[0,0],[0,0.001],[0.001,0.001],[0.001,0],[0,0]]]})") + "}");
  // Offset 7 is just past `{"w":[{`, so this is the first mesh of the first layer, and its first
  // vertex lies at the origin.
  EXPECT_EQ(square.find("\"mesh_id\":0,\"coordinates\":[0.0,0.0,0.0,"), 7u) << square;
  const auto indices = square.substr(square.find("\"indices\":[") + 11);
  // Five commas mean six indices, which is two triangles.
  EXPECT_EQ(std::count(indices.begin(), indices.end(), ','), 5) << square;
  // Collinear positions: vertices kept, no triangle.
  EXPECT_EQ(convert("{\"l\":" + fc(R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[2,0]]]})") + "}"),
            R"({"l":[{"mesh_id":0,"coordinates":[0.0,0.0,0.0,111194.92664455874,0.0,0.0,222389.85328911748,0.0,0.0],"indices":[]}]})");
}

TEST(TessellateLayers, OriginIsSharedByAllLayers) {
  const std::string out = convert(
      "{\"a\":" + fc(R"({"type":"Polygon","coordinates":[[[10,0],[10.5,0],[10.5,0.5]]]})") +
      ",\"b\":" + fc(R"({"type":"Polygon","coordinates":[[[11,0],[11.5,0],[11.5,0.5]]]})") +
      ",\"p\":" + fc(R"({"type":"Point","coordinates":[12,0.1]})") + "}");
  // Layer b's first vertex sits 1 unit of longitude east of layer a's first vertex, so its x is
  // non-zero: the origin comes from layer a rather than from each layer. The Point layer gives no
  // mesh.
  EXPECT_NE(out.find("\"b\":[{\"mesh_id\":0,\"coordinates\":[111194.92664455871,"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\"p\":[]"), std::string::npos);
}

TEST(TessellateLayers, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each error carries the layer name. The MultiPolygon member 3 fails with the Polygon message,
  // and top-level parse errors carry line and column with no layer.
  const Case cases[] = {
      {"{\"water\":" + fc(R"({"type":"Polygon","coordinates":[5]})") + "}",
       "layer water: ring is not an array"},
      {"{\"x\":" + fc(R"({"type":"Polygon","coordinates":null})") + "}",
       "layer x: Polygon coordinates not an array"},
      {"{\"x\":" + fc(R"({"type":"MultiPolygon","coordinates":null})") + "}",
       "layer x: MultiPolygon coordinates not an array"},
      {"{\"x\":" + fc(R"({"type":"MultiPolygon","coordinates":[3]})") + "}",
       "layer x: Polygon coordinates not an array"},
      {"{\"x\":" + fc(R"({"type":"Polygon","coordinates":[[3]]})") + "}",
       "layer x: position is not an array"},
      {"{\"x\":" + fc(R"({"type":"Polygon","coordinates":[[[1]]]})") + "}",
       "layer x: non-numeric position"},
      {"{\"x\":" + fc(R"({"type":"Polygon","coordinates":[[[1,"2"]]]})") + "}",
       "layer x: non-numeric position"},
      {"{\"x\":" + fc(R"({"type":"Polygon","coordinates":[[]]})") + "}",
       "layer x: no finite coordinates in layer"},
      {"{\"x\":" + fc(R"({"type":"Polygon","coordinates":[]})") + ",\"y\":" +
           fc(R"({"type":"Point","coordinates":[1,2]})") + "}",
       "layer x: empty polygon ring"},
      {"[1]", "invalid type: sequence, expected a map at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.text), "ERR " + c.error) << c.text;
  // Missing coordinates are passed over.
  EXPECT_EQ(convert("{\"x\":" + fc(R"({"type":"Polygon"})") + "}"), R"({"x":[]})");
}

TEST(BimDocument, Wrapping) {
  // An empty object and a non-object mesh both yield the same default document: an empty mesh,
  // identity rotation and a fixed colour.
  const std::string empty = wrap_mesh_to_bim_file("{}", "g").value();
  EXPECT_EQ(empty,
            R"({"schema_version":"1.0.0","meshes":[{"mesh_id":0,"coordinates":[],"indices":[]}],)"
            R"("elements":[{"mesh_id":0,"vector":{"x":0.0,"y":0.0,"z":0.0},)"
            R"("rotation":{"qx":0.0,"qy":0.0,"qz":0.0,"qw":1.0},"guid":"g","info":{},)"
            R"("color":{"r":76,"g":140,"b":43,"a":255}}]})");
  EXPECT_EQ(wrap_mesh_to_bim_file("[1,2]", "g").value(), empty);
  // Only mesh_id, coordinates and indices are copied. Numbers are re-rendered (1.50 becomes 1.5,
  // 1e2 becomes 100.0), the key x is dropped, and the quote in the guid is escaped.
  const std::string copied =
      wrap_mesh_to_bim_file(R"({"mesh_id":7,"coordinates":[1.50,1e2],"indices":"s","x":1})", "a\"b")
          .value();
  EXPECT_NE(copied.find(R"("meshes":[{"mesh_id":7,"coordinates":[1.5,100.0],"indices":"s"}])"),
            std::string::npos);
  EXPECT_NE(copied.find(R"("elements":[{"mesh_id":7,)"), std::string::npos);
  EXPECT_NE(copied.find(R"("guid":"a\"b")"), std::string::npos);
  // Two JSON values in one text are refused.
  EXPECT_FALSE(wrap_mesh_to_bim_file("{} {}", "g").ok());
}

}  // namespace
}  // namespace om::tessellate
