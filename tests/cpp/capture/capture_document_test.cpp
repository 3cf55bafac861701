/*
 * Tests the reading of a facade capture document and of the ground terrain built from it.
 * read_facade_capture checks the top level in a fixed order: object, version, geometries, then
 * ground. It keeps the ground-geometry member as its exact source text without parsing it, and
 * words syntax errors as the plain JSON reader would, with line and column. read_capture_mesh then
 * turns a kept geometry into positions and triangles. Two terrain builders, capture_terrain and
 * ground_geometry_terrain, read the same ground with different rules and messages, and
 * parse_terrain_alignment maps the optional terrain-alignment member to seat or keep.
 */
#include "capture/capture_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/capture_terrain.h"
#include "errors/wire_error.h"
#include "wire/wire_index.h"
#include "json/json_reader.h"

namespace om::capture {
namespace {

// Reduces a read to its refusal text, or to the marker (read) when it succeeds, so that cases
// compare as plain strings.
std::string refusal_of(std::string_view text) {
  auto read = read_facade_capture(text);
  return read ? std::string("(read)") : read.error();
}

TEST(FacadeCapture, RefusalsInTheirOrder) {
  struct Case {
    std::string_view text, refusal;
  };
  // Each case shows which check wins when several fail. The object check comes first. The version
  // is next and must be the integer 1: 1.0, "1", -1, a missing v, 2, or a duplicate key whose last
  // value is 2 are all refused, even with geometries missing. Geometries follow, then the ground,
  // which must be present and be an object or null.
  const Case cases[] = {
      {R"([1,2])", "facade capture must be a JSON object"},
      {R"("abc")", "facade capture must be a JSON object"},
      {R"({"v":1.0,"geometries":{},"ground-geometry":null})", "unsupported facade capture version"},
      {R"({"v":"1","geometries":{},"ground-geometry":null})", "unsupported facade capture version"},
      {R"({"v":-1,"geometries":{},"ground-geometry":null})", "unsupported facade capture version"},
      {R"({"geometries":{},"ground-geometry":null})", "unsupported facade capture version"},
      {R"({"v":2})", "unsupported facade capture version"},
      {R"({"v":1,"v":2,"geometries":{},"ground-geometry":null})", "unsupported facade capture version"},
      {R"({"v":1,"geometries":[],"ground-geometry":null})", "facade capture geometries must be an object"},
      {R"({"v":1,"geometries":{}})", "facade capture ground-geometry must be an object or null"},
      {R"({"v":1,"geometries":{},"ground-geometry":[]})", "facade capture ground-geometry must be an object or null"},
      {R"({"v":1,"geometries":{},"ground-geometry":"x"})", "facade capture ground-geometry must be an object or null"},
      // Syntax errors are worded by the plain reader, with the place.
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"v":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"v":1} x)", "trailing characters at line 1 column 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_of(c.text), c.refusal) << c.text;
}

TEST(FacadeCapture, KeepsTheGroundAsItsExactText) {
  // The unknown member x is ignored and member order does not matter; the ground keeps its inner
  // spacing but loses the spaces around it.
  auto read = read_facade_capture(
      R"({"x":[[{}]],"terrain-alignment":"as-is","ground-geometry":  {"a":1, "b" : [ 2 ]}  ,"geometries":{},"v":1})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value().ground_geometry, R"({"a":1, "b" : [ 2 ]})");
  // terrain_alignment records whether the member was a string and, if it was, its text.
  ASSERT_TRUE(read.value().terrain_alignment);
  EXPECT_TRUE(read.value().terrain_alignment->is_string);
  EXPECT_EQ(read.value().terrain_alignment->text, "as-is");

  auto empty = read_facade_capture(R"({"v":1,"geometries":{},"ground-geometry":null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().geometries.empty());
  // A null ground reads as absent, not as the text null.
  EXPECT_FALSE(empty.value().ground_geometry);
  EXPECT_FALSE(empty.value().terrain_alignment);
}

// The ground is skipped unread: deeper than the reader's limit it still reads, and is judged
// when a terrain needs it; the same depth anywhere else is a syntax error.
TEST(FacadeCapture, GroundDepthIsJudgedLater) {
  // Two hundred nested arrays, which is deeper than the plain reader allows, as the check below
  // shows.
  const std::string deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
  auto read = read_facade_capture(R"({"v":1,"geometries":{},"ground-geometry":)" + deep + "}");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read.value().ground_geometry, deep);
  EXPECT_FALSE(json::parse(deep));

  // A capture allows one level more than the reader's default (it nests each site member one
  // level deeper than the site read it), in the streaming read and in the refusal's reading.
  const std::string elsewhere = R"({"v":1,"geometries":{},"ground-geometry":null,"x":)" + deep + "}";
  // Outside the ground the same depth is refused, with the message the plain reader gives at a
  // max_depth one above the default.
  EXPECT_EQ(refusal_of(elsewhere),
            json::parse(elsewhere, {.max_depth = json::kDefaultMaxDepth + 1}).error().message());
  const std::string head = R"({"v":1,"ground-geometry":null,"geometries":{"m":{"indices":[0,1,2],"x":)";
  const auto nested = [&](std::size_t levels) {
    return head + std::string(levels, '[') + std::string(levels, ']') + "}}}";
  };
  // The root object, geometries and the mesh object already take three levels, so fits brackets
  // bring the total exactly to the capture's limit.
  const std::size_t fits = json::kDefaultMaxDepth + 1 - 3;  // below the root, geometries, mesh
  EXPECT_TRUE(read_facade_capture(nested(fits)));
  // The first bracket past the limit is the one refused.
  EXPECT_EQ(refusal_of(nested(fits + 1)),
            "recursion limit exceeded at line 1 column " + std::to_string(head.size() + fits + 1));
}

// A syntax error anywhere comes before the checks of the members, also inside the ground, which
// the streaming read only skips: a refused capture, or one whose ground a later member replaced,
// is read again strictly. A capture that reads keeps its ground for the terrain to judge.
TEST(FacadeCapture, ASyntaxErrorInTheGroundComesBeforeTheChecks) {
  // 1e400 overflows a double and the strict reader refuses it; the surrogate escape and the
  // 200-deep nesting are two more texts the strict reader refuses.
  const std::string out_of_range = R"({"t":{"coordinates":[1e400]}})";
  const std::string surrogate = R"({"\ud800":1})";
  const std::string deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
  // Each capture also fails a member check (v of 2, a missing v, geometries as an array) or has
  // its ground replaced by a later duplicate; in every case the strict reader's syntax error is
  // what gets reported.
  const std::string refused[] = {
      R"({"v":2,"geometries":{},"ground-geometry":)" + out_of_range + "}",
      R"({"ground-geometry":)" + out_of_range + R"(,"geometries":{}})",
      R"({"v":1,"geometries":[],"ground-geometry":)" + out_of_range + "}",
      R"({"v":1,"geometries":{},"ground-geometry":)" + out_of_range + R"(,"ground-geometry":5})",
      R"({"v":1,"geometries":{},"ground-geometry":)" + out_of_range + R"(,"ground-geometry":null})",
      R"({"v":1,"geometries":{},"ground-geometry":)" + out_of_range + R"(,"ground-geometry":{}})",
      R"({"v":2,"geometries":{},"ground-geometry":)" + surrogate + "}",
      R"({"v":2,"geometries":{},"ground-geometry":)" + deep + "}",
  };
  for (const std::string& text : refused) {
    // The strict read uses the capture's depth limit, one above the default, so the message
    // matches what read_facade_capture reports.
    auto plain = json::parse(text, {.max_depth = json::kDefaultMaxDepth + 1});
    ASSERT_FALSE(plain) << text;
    EXPECT_EQ(refusal_of(text), plain.error().message()) << text;
  }
  // Column 67 is the last digit of 1e400 inside the ground's text; the prefix up to the ground's
  // colon takes 41 columns.
  EXPECT_EQ(refusal_of(refused[0]), "number out of range at line 1 column 67");
  // Elsewhere in the document the number was always read strictly.
  EXPECT_EQ(refusal_of(R"({"v":2,"geometries":{},"ground-geometry":null,"x":[1e400]})"),
            "number out of range at line 1 column 56");

  // The kept ground is the terrain's to judge, so the capture reads.
  auto kept = read_facade_capture(R"({"v":1,"geometries":{},"ground-geometry":)" + out_of_range + "}");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept.value().ground_geometry, out_of_range);
  // A replaced ground that reads strictly leaves the capture as it was.
  auto replaced = read_facade_capture(R"({"v":1,"geometries":{},"ground-geometry":{"a":[1]},"ground-geometry":null})");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_FALSE(replaced.value().ground_geometry);
}

TEST(FacadeCapture, GeometriesKeepFirstPlaceAndLastValue) {
  // b appears twice: it keeps its first slot but takes the later value, so the non-object 5 never
  // reaches the mesh read.
  auto read = read_facade_capture(
      R"({"v":1,"ground-geometry":null,"geometries":{"b":5,"a":{"coordinates":[1]},"b":{"indices":[0,1,2]}}})");
  ASSERT_TRUE(read);
  const auto& g = read.value().geometries;
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].first, "b");
  EXPECT_EQ(std::get<std::vector<std::uint32_t>>(g[0].second.indices), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(g[1].first, "a");
}

// Wraps one mesh as geometry m of an otherwise valid capture and reads it; if the capture itself
// fails to read, that is a test failure and the result is the refusal "unread".
Result<CaptureMesh, std::string> mesh_of(std::string_view mesh) {
  const std::string text = R"({"v":1,"ground-geometry":null,"geometries":{"m":)" + std::string(mesh) + "}}";
  auto read = read_facade_capture(text);
  EXPECT_TRUE(read) << text;
  if (!read) return fail(std::string("unread"));
  return read_capture_mesh(read.value().geometries.at(0).second);
}

TEST(CaptureMesh, Refusals) {
  struct Case {
    std::string_view mesh;
    std::string refusal;
  };
  // Coordinates are checked before indices, and coordinates that are not an array count as
  // missing. The first bad index decides the message: 2.0, -1 or a string give non-integer index,
  // while 4294967296 on its own gets the wire error for a value beyond 32 bits. With a blob
  // present, the bad coordinates array is ignored.
  const Case cases[] = {
      {"5", "missing coordinates / coordinates_bin"},
      {R"({"coordinates":"x","indices":[]})", "missing coordinates / coordinates_bin"},
      {R"({"coordinates":[0,0,0,"x",1,1],"indices":[]})", "non-numeric coordinate"},
      {R"({"coordinates":[0,0,0,[1],1,1],"indices":[]})", "non-numeric coordinate"},
      {R"({"coordinates":[1,2],"indices":[]})", "coordinates length not a multiple of 3"},
      {R"({"coordinates":[0,0,0]})", "missing indices / indices_bin"},
      {R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2.0]})", "non-integer index"},
      {R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,-1,2]})", "non-integer index"},
      {R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,"1",4294967296]})", "non-integer index"},
      {R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,4294967296]})",
       WireError::index_beyond_u32(4294967296).message()},
      {R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1]})", "indices length not a multiple of 3"},
      {R"({"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,3]})",
       "index 3 out of range: the mesh has 3 vertices"},
      // With a blob, a malformed array is never looked at; a bad blob gives the wire text.
      {R"({"coordinates":[1,"x"],"coordinates_bin":"AAAAAAAAAAAAAAAA","indices":[0,0,0]})", "(read)"},
  };
  for (const Case& c : cases) {
    auto mesh = mesh_of(c.mesh);
    EXPECT_EQ(mesh ? std::string("(read)") : mesh.error(), c.refusal) << c.mesh;
  }
}

TEST(CaptureMesh, JsonCoordinatesAreRoundedToBinary32) {
  auto mesh = mesh_of(R"({"coordinates":[0.1,0,0,1,0,0,0,1,0],"indices":[0,1,2]})");
  ASSERT_TRUE(mesh) << mesh.error();
  // 0.1 is stored as the nearest binary32 value and widened back to double.
  EXPECT_EQ(mesh.value().positions[0][0], 0.10000000149011612);
  EXPECT_EQ(mesh.value().triangles.size(), 1u);
}

// ---- the ground -----------------------------------------------------------------------------

std::string terrain_refusal(std::string_view ground, bool seating_builder) {
  auto doc = json::parse(ground);
  EXPECT_TRUE(doc);
  // seating_builder picks ground_geometry_terrain over capture_terrain; a successful result can
  // still hold no terrain, which shows as (none).
  auto t = seating_builder ? ground_geometry_terrain(doc.value().root()) : capture_terrain(doc.value().root());
  if (!t) return t.error();
  return t.value() ? "(terrain)" : "(none)";
}

TEST(CaptureTerrain, TheTwoBuildersDiffer) {
  struct Case {
    std::string_view ground;
    std::string capture, seating;
  };
  const Case cases[] = {
      {"{}", "(none)", "(none)"},
      {R"({"g":{"coordinates":[[0,0,0],[1,0,0],[0,1,0]],"indices":[[0,1,2]]}})", "(terrain)",
       R"(ground geometry "g": non-numeric coordinate)"},
      {R"({"g":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[]}})", "(terrain)", "(none)"},
      {R"({"g":{"coordinates":[[0,0,0],5],"indices":[]}})",
       R"(ground geometry "g": mixed flat and nested coordinates)", R"(ground geometry "g": non-numeric coordinate)"},
      {R"({"g":{"coordinates":[[0,0,0]],"indices":[[0,1]]}})",
       R"(ground geometry "g": indices[0] has 2 values, not 3)", R"(ground geometry "g": non-numeric coordinate)"},
      {R"({"g":{"coordinates":[[0,0,0]],"indices":[[0,0,0],1]}})",
       R"(ground geometry "g": indices[1] must be a triangle array)", R"(ground geometry "g": non-numeric coordinate)"},
      {R"({"g":5})", R"(ground geometry "g": missing coordinates or string coordinates_bin)",
       R"(ground geometry "g": missing coordinates / coordinates_bin)"},
      {R"({"g":{"coordinates":[0,0,0]}})", R"(ground geometry "g": missing indices or string indices_bin)",
       R"(ground geometry "g": missing indices / indices_bin)"},
      {R"({"g":{"coordinates":[0,0,0],"indices":[0,0,1]}})", R"(ground geometry "g": index 1 out of range)",
       R"(ground geometry "g": index 1 out of range: the mesh has 1 vertices)"},
      {R"({"g":{"coordinates":[0,0,0],"indices":[0,0,true]}})",
       R"(ground geometry "g": )" + wire::not_wire_index(wire::IndexValueKind::Boolean, "true").message(),
       R"(ground geometry "g": non-integer index)"},
      {R"({"a\"\n\u0001":{"coordinates":[0,0],"indices":[]}})",
       R"(ground geometry "a\"\n\u{1}": coordinates length not a multiple of 3)",
       R"(ground geometry "a\"\n\u{1}": coordinates length not a multiple of 3)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terrain_refusal(c.ground, false), c.capture) << c.ground;
    EXPECT_EQ(terrain_refusal(c.ground, true), c.seating) << c.ground;
  }
}

TEST(CaptureTerrain, CaptureTerrainKeepsFullPrecision) {
  auto doc = json::parse(R"({"g":{"coordinates":[0.1,0,0,1,0,0,0,1,0],"indices":[0,1,2]}})");
  // Both builders read the same flat ground: capture_terrain keeps 0.1 as read, while the seating
  // builder rounds it through binary32 as a capture mesh does.
  auto capture = capture_terrain(doc.value().root());
  auto seating = ground_geometry_terrain(doc.value().root());
  ASSERT_TRUE(capture && seating);
  EXPECT_EQ(capture.value()->coordinates.size(), 9u);
  EXPECT_TRUE(std::count(capture.value()->coordinates.begin(), capture.value()->coordinates.end(), 0.1) == 1);
  EXPECT_TRUE(std::count(seating.value()->coordinates.begin(), seating.value()->coordinates.end(),
                         0.10000000149011612) == 1);
}

TEST(TerrainAlignment, Words) {
  // Maps an alignment value to "seat" (true) or "keep" (false), or to its refusal text.
  const auto seat = [](std::optional<AlignmentValue> v) {
    auto r = parse_terrain_alignment(v);
    return r ? std::string(r.value() ? "seat" : "keep") : r.error();
  };
  // An absent member seats, as does any non-string value; only the exact lower-case words match,
  // so a change of case is refused with the list of accepted words.
  EXPECT_EQ(seat(std::nullopt), "seat");
  EXPECT_EQ(seat(AlignmentValue{false, ""}), "seat");  // null, 5, an object ...
  EXPECT_EQ(seat(AlignmentValue{true, "auto-align"}), "seat");
  EXPECT_EQ(seat(AlignmentValue{true, "assume-aligned"}), "keep");
  EXPECT_EQ(seat(AlignmentValue{true, "as-is"}), "keep");
  EXPECT_EQ(seat(AlignmentValue{true, "Auto-Align"}),
            R"(terrain-alignment: unrecognized value "Auto-Align"; accepted values are "auto-align", "assume-aligned", "as-is")");
  // Quoted up to 64 characters (Unicode scalars), escapes written in full.
  std::string word;
  for (int i = 0; i < 50; ++i) word += "\xc3\xa9\n";  // é and a line feed, 100 characters
  std::string shown;
  // 32 pairs make 64 scalars, with each line feed shown as backslash n, so the quote ends after
  // the 64th scalar with no mark that text was cut.
  for (int i = 0; i < 32; ++i) shown += "\xc3\xa9\\n";
  EXPECT_EQ(seat(AlignmentValue{true, word}),
            "terrain-alignment: unrecognized value \"" + shown +
                R"("; accepted values are "auto-align", "assume-aligned", "as-is")");
}

}  // namespace
}  // namespace om::capture
