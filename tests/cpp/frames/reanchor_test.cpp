/*
 * Checks the editable JSON tree used for reanchoring and the document-level reanchor that rewrites
 * coordinates in meshes and feature collections. Text is parsed, copied into a json::Tree, edited
 * in place and written back in compact canonical form. The tests compare the in-memory path with
 * the text entry point and pin the refusal kind and message for each malformed input, including
 * which refusal wins when several apply.
 */
#include <gtest/gtest.h>

#include <string>

#include "frames/reanchor.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "json/json_tree.h"

namespace om::frames {
namespace {

// Writes the whole tree with the canonical float layout: a value set as a double prints as 5.0 and
// negative zero as -0.0, while -2 from the source stays -2.
std::string written(const json::Tree& t) {
  std::string out;
  t.write_compact(t.root(), out, text::FloatLayout::Canonical);
  return out;
}

TEST(JsonTree, CopiesEditsAndWritesInOrder) {
  const std::string text = R"({"a":1,"b":[1.50,-2,"x\n",null,true],"c":{"d":{}},"a":-0})";
  auto doc = json::parse(text);
  ASSERT_TRUE(doc.ok());
  json::Tree t(doc.value().root());
  // The repeated key a keeps its first position but takes its last value, -0, written as -0.0;
  // 1.50 loses its trailing zero.
  EXPECT_EQ(written(t), R"({"a":-0.0,"b":[1.5,-2,"x\n",null,true],"c":{"d":{}}})");
  const auto b = t.find(t.root(), "b");
  ASSERT_TRUE(b);
  // Replaces the second element of b, the -2, with the double 5, which is then written as 5.0.
  t.set_f64(t.elements(*b)[1], 5);
  // Swap-remove: the last member takes the removed member's place.
  EXPECT_TRUE(t.remove_member(t.root(), "a"));
  // A second removal finds nothing and returns false.
  EXPECT_FALSE(t.remove_member(t.root(), "a"));
  // With a removed from the front, the last member c moved into its slot, so c now comes before b.
  EXPECT_EQ(written(t), R"({"c":{"d":{}},"b":[1.5,5.0,"x\n",null,true]})");
}

TEST(JsonTree, DeepNestingIsWalkedWithoutRecursion) {
  const std::string text = std::string(5000, '[') + std::string(5000, ']');
  // 5000 nested arrays need the parser's depth limit raised; writing them back must reproduce the
  // text exactly.
  auto doc = json::parse(text, {.max_depth = 10000});
  ASSERT_TRUE(doc.ok());
  json::Tree t(doc.value().root());
  EXPECT_EQ(written(t), text);
}

// Parses, reanchors the tree in place and writes it out even when reanchoring fails, so callers
// see both the status and the text left behind.
Status<ReanchorError> reanchor_text(const std::string& text, std::string& out, double lon0,
                                    double lat0, double lon1, double lat1) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.ok());
  json::Tree t(doc.value().root());
  auto r = reanchor_document(t, lon0, lat0, lon1, lat1);
  out = written(t);
  return r;
}

TEST(ReanchorDocument, InMemoryTreeMatchesTheTextPath) {
  const std::string doc =
      R"({"m":{"mesh_id":"m","coordinates":[1,2,3,-4.5,6.25,"z"],"indices":[0,1,2]},)"
      R"("g":{"type":"FeatureCollection","bbox":[0,0,1,1],"features":[{"type":"Feature","bbox":1,)"
      R"("geometry":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2,9]}],)"
      R"("coordinates":[[3,4]]}}],"name":"n"},"nothing":null})";
  std::string out;
  ASSERT_TRUE(reanchor_text(doc, out, 10, 50, 10.01, 50.005).ok());
  const auto via_text = reanchor_document_text(doc, 10, 50, 10.01, 50.005);
  ASSERT_TRUE(via_text.ok());
  EXPECT_EQ(out, via_text.value());

  const FrameAffine a = frame_affine(10, 50, 10.01, 50.005).value();
  std::string expect_x;
  // The first mesh x ordinate 1 becomes 1 * scale + dx, formatted as the writer formats doubles,
  // so the search can match the exact text.
  json::append_compact_double(expect_x, 1 * a.scale + a.dx, text::FloatLayout::Canonical);
  EXPECT_NE(out.find("\"coordinates\":[" + expect_x + ","), std::string::npos) << out;
  // Both bbox members are gone and the last member took each freed slot, as with swap-remove: name
  // in the collection, geometry in the feature.
  EXPECT_NE(out.find(R"("g":{"type":"FeatureCollection","name":"n","features":[{"type":"Feature","geometry")"),
            std::string::npos)
      << out;
}

TEST(ReanchorDocument, RefusalsCarryTheirVariant) {
  struct Case {
    const char* doc;
    double lat1;
    ReanchorErrorKind kind;
    const char* text;
  };
  // The key k prefixes mesh and feature messages. An object whose coordinates array is empty and
  // which has no indices is refused as an unknown entry, not as a mesh.
  const Case cases[] = {
      {"[1]", 50, ReanchorErrorKind::NotADocument,
       "document must be a JSON object of meshes or of material layers"},
      {"{}", 90, ReanchorErrorKind::PolarOrigin,
       "frame origin latitude 90 is polar: the east-west scale vanishes there"},
      {R"({"k":{"coordinates":[1,2,3,4],"indices":[]}})", 50, ReanchorErrorKind::BadMesh,
       "k: coordinate array length 4 is not a multiple of 3"},
      {R"({"k":{"coordinates":[]}})", 50, ReanchorErrorKind::UnknownEntry,
       "k: expected a mesh with a flat `coordinates` array or a FeatureCollection, got an "
       "object with neither"},
      {R"({"k":{"features":[{"geometry":{"coordinates":[5]}}]}})", 50,
       ReanchorErrorKind::BadFeature, "k: a position needs at least 2 ordinates, got 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    std::string out;
    const auto r = reanchor_text(c.doc, out, 10, 50, 10, c.lat1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.text);
  }
}

TEST(ReanchorText, NotJsonComesFirstAndNamesThePosition) {
  // The text is a truncated array and the source latitude is 1000; the JSON error is reported
  // rather than the bad origin.
  const auto r = reanchor_document_text("[1", 0, 1000, 0, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ReanchorErrorKind::NotJson);
  EXPECT_EQ(r.error().variant_name(), "NotJson");
  // rfind from position 0 checks that the message starts with the prefix.
  EXPECT_EQ(r.error().message().rfind("document is not valid JSON: ", 0), 0u);
  EXPECT_NE(r.error().message().find(" at line 1 column 2"), std::string::npos);
  // A member that skims as JSON but does not read (a number out of range) is judged after the
  // origins, as NotJson.
  const std::string huge = R"({"a":1e999})";
  // With latitude 91 the origin is refused first; with valid origins, the unreadable number then
  // surfaces as NotJson.
  EXPECT_EQ(reanchor_document_text(huge, 0, 91, 0, 0).error().kind(),
            ReanchorErrorKind::InvalidOrigin);
  EXPECT_EQ(reanchor_document_text(huge, 0, 0, 0, 0).error().kind(), ReanchorErrorKind::NotJson);
}

}  // namespace
}  // namespace om::frames
