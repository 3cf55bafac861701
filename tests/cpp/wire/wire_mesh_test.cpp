/*
 * Tests reading wire meshes from JSON number arrays or packed base64 blobs. Coordinates narrow to
 * f32 and indices are checked against the vertex count. Other tests pin each refusal text, require
 * the JSON and blob forms of one mesh to pack to the same bytes, check how non-index values are
 * described in wire index errors, and check ring reading with closing of open rings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "wire/mesh_blobs.h"
#include "wire/mesh_pack.h"
#include "wire/polygon_rings.h"
#include "wire/wire_index.h"
#include "wire/wire_mesh.h"

namespace om::wire {
namespace {

// The mesh, or "error: " and the reader's text.
Result<WireMesh, std::string> read(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  // A parse failure is flagged by EXPECT, so a case only means something when its text is valid
  // JSON.
  return read_mesh_json(doc.value().root());
}

std::string error_of(std::string_view text) {
  auto r = read(text);
  return r.ok() ? "ok" : r.error();
}

TEST(WireMesh, Reads) {
  // Flat coordinates become vertex triples and flat indices become triangle triples.
  auto m = read(R"({"coordinates": [0, 0, 0, 1, 0, 0, 0, 1, 0], "indices": [0, 1, 2]})").value();
  ASSERT_EQ(m.positions.size(), 3u);
  EXPECT_EQ(m.positions[1], (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(m.triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}}));
  m = read(R"({"coordinates": [0.1, 0, 1e300], "indices": []})").value();
  // Coordinates pass through f32: 0.1 becomes the nearest f32 value and 1e300 overflows to
  // infinity.
  EXPECT_EQ(m.positions[0][0], 0.100000001490116119384765625);
  EXPECT_TRUE(std::isinf(m.positions[0][2]));
  EXPECT_TRUE(m.triangles.empty());
  EXPECT_TRUE(read(R"({"coordinates": [], "indices": []})").value().positions.empty());
  // A blob string wins over the array; a blob that is not a string falls through to the array.
  m = read(R"({"coordinates_bin": "AAAAAAAAAAAAAAAA", "coordinates": [1, 2, 3], "indices": []})").value();
  EXPECT_EQ(m.positions[0][0], 0.0);
  m = read(R"({"coordinates_bin": null, "coordinates": [1, 2, 3], "indices": []})").value();
  EXPECT_EQ(m.positions[0][0], 1.0);
  m = read(R"({"coordinates": [0,0,0], "indices_bin": "AAAAAAAAAAAAAAAA"})").value();
  // The same blob as indices gives 12 bytes, one triangle of three u32 values.
  EXPECT_EQ(m.triangles.size(), 1u);
}

TEST(WireMesh, Refusals) {
  // The order of the checks shows in the texts. Coordinates are reported missing before indices,
  // even for non-object roots. A blob's byte length must be a multiple of 4 before the
  // multiple-of-3 check. A negative index and the float form 1.0 are both "non-integer". An index
  // read from a blob is range-checked against the vertex count.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[1, 2, 3]", "missing coordinates / coordinates_bin"},
      {"7", "missing coordinates / coordinates_bin"},
      {R"({"indices": []})", "missing coordinates / coordinates_bin"},
      {R"({"coordinates": [0.1, 0, 0]})", "missing indices / indices_bin"},
      {R"({"coordinates": [0, 0, "a"], "indices": []})", "non-numeric coordinate"},
      {R"({"coordinates": [0, 0], "indices": []})", "coordinates length not a multiple of 3"},
      {R"({"coordinates_bin": "AAAAAAAA", "indices": []})", "packed payload byte length 6 is not a multiple of 4"},
      {R"({"coordinates_bin": "AAAAAAAAAAA=", "indices": []})", "coordinates length not a multiple of 3"},
      {R"({"coordinates_bin": "AAAAAA", "indices": []})", "invalid base64 in packed payload: Invalid input length: 6"},
      {R"({"coordinates": [], "indices": [0, 0, 0]})", "index 0 out of range: the mesh has 0 vertices"},
      {R"({"coordinates": [0,0,0], "indices": [0, 1, -1]})", "non-integer index"},
      {R"({"coordinates": [0,0,0], "indices": [0, 1.0, 0]})", "non-integer index"},
      {R"({"coordinates": [0,0,0], "indices": [0, 0]})", "indices length not a multiple of 3"},
      {R"({"coordinates": [0,0,0], "indices_bin": "/////w=="})", "indices length not a multiple of 3"},
      {R"({"coordinates": [0,0,0], "indices_bin": "AAAAAP////8AAAAA"})",
       "index 4294967295 out of range: the mesh has 1 vertices"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
  // 2^32 in a JSON index array gets its own beyond-u32 message rather than "non-integer".
  EXPECT_EQ(error_of(R"({"coordinates": [0,0,0], "indices": [0, 1, 4294967296]})"),
            WireError::index_beyond_u32(4294967296).message());
}

// A mesh given as JSON numbers and the same mesh given as the blobs the packer writes are one mesh,
// and pack to identical bytes.
TEST(WireMesh, JsonAndBlobFormsAgree) {
  const std::vector<double> coordinates = {0.1, -2.5, 3.3333333333, 99999.99, -0.0, 1e-30, 7, 8, 9};
  const std::vector<std::uint32_t> indices = {0, 1, 2, 2, 1, 0};
  std::string numbers;
  char buf[64];
  for (const double c : coordinates) {
    // %.17g round-trips each double, so the JSON form starts from exactly the values the packer
    // received.
    std::snprintf(buf, sizeof buf, "%.17g", c);
    if (!numbers.empty()) numbers += ',';
    numbers += buf;
  }
  const std::string as_json = "{\"coordinates\":[" + numbers + "],\"indices\":[0,1,2,2,1,0]}";
  const MeshBlobs blobs = pack_mesh_blobs(coordinates, indices).value();
  const std::string as_blobs = "{\"coordinates_bin\":\"" + blobs.coordinates_bin +
                               "\",\"indices_bin\":\"" + blobs.indices_bin + "\"}";
  const WireMesh a = read(as_json).value(), b = read(as_blobs).value();
  EXPECT_EQ(a.triangles, b.triangles);
  std::vector<double> flat_a, flat_b;
  for (const auto& p : a.positions) flat_a.insert(flat_a.end(), p.begin(), p.end());
  for (const auto& p : b.positions) flat_b.insert(flat_b.end(), p.begin(), p.end());
  // Both read meshes, flattened and repacked, give the same f32 bytes. The JSON form's coordinate
  // text equals the packer's blob.
  EXPECT_EQ(pack_coordinates_f32(flat_a).value(), pack_coordinates_f32(flat_b).value());
  EXPECT_EQ(pack_coordinates_text(flat_a).value(), blobs.coordinates_bin);
  // -0.0 keeps its sign through both the JSON and the blob path.
  EXPECT_TRUE(std::signbit(a.positions[1][1]) && std::signbit(b.positions[1][1]));
}

TEST(WireIndex, Descriptions) {
  // Descriptions give the value's kind and its compact text. Floats keep a ".0" or switch to
  // exponent form (2e3 gives 2000.0, 2^64 gives 1.8446744073709552e19). Strings escape control
  // characters but keep non-ASCII as is.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"-1", "a negative integer (-1)"},
      {"1.5", "a JSON float (1.5)"},
      {"1.0", "a JSON float (1.0)"},
      {"2e3", "a JSON float (2000.0)"},
      {"18446744073709551616", "a JSON float (1.8446744073709552e19)"},
      {"true", "a boolean (true)"},
      {"null", "null (null)"},
      {"[1]", "an array ([1])"},
      {"\"3\"", "a string (\"3\")"},
      {R"({"i": 1, "j": [true, {}]})", R"(an object ({"i":1,"j":[true,{}]}))"},
      {"\"ab\\u0001\\u00e9\"", "a string (\"ab\\u0001\xC3\xA9\")"},
  };
  for (const auto& [text, description] : cases) {
    auto doc = json::parse(text);
    auto r = wire_index_from_json(doc.value().root());
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().kind(), WireErrorKind::NotWireIndex);
    EXPECT_EQ(r.error().message(), WireError::not_wire_index(std::string(description)).message()) << text;
  }
  // The full u32 range is accepted, from 0 through 4294967295.
  for (const auto& [text, value] : {std::pair{"0", 0u}, {"7", 7u}, {"4294967295", 4294967295u}}) {
    EXPECT_EQ(wire_index_from_json(json::parse(text).value().root()).value(), value);
  }
  // Long values are cut after 40 characters (Unicode scalars, not bytes).
  std::string big = "[";
  // Each element "\"éé\"," is five scalars, so eight elements minus the last comma, plus "[", make
  // 40 scalars before the ellipsis.
  for (int i = 0; i < 1000; ++i) big += "\"\xC3\xA9\xC3\xA9\",";
  big += "0]";
  std::string expected = "[";
  for (int i = 0; i < 8; ++i) expected += "\"\xC3\xA9\xC3\xA9\",";
  expected.pop_back();
  EXPECT_EQ(wire_index_from_json(json::parse(big).value().root()).error().message(),
            WireError::not_wire_index("an array (" + expected + "\xE2\x80\xA6)").message());
  // A quote plus 39 letters is again 40 scalars, followed by the ellipsis.
  const std::string s50 = "\"" + std::string(50, 's') + "\"";
  EXPECT_EQ(wire_index_from_json(json::parse(s50).value().root()).error().message(),
            WireError::not_wire_index("a string (\"" + std::string(39, 's') + "\xE2\x80\xA6)").message());
}

TEST(WireIndex, ArraysStopAtTheFirstRefusal) {
  EXPECT_TRUE(indices_from_json(json::parse("[]").value().root()).value().empty());
  EXPECT_EQ(indices_from_json(json::parse("[3, 1, 2]").value().root()).value(),
            (std::vector<std::uint32_t>{3, 1, 2}));
  // The first refusal, 2^32, is reported and the later -1 is never reached.
  // `wire_index_error_text` gives the same text as the error's message.
  auto r = indices_from_json(json::parse("[0, 4294967296, -1]").value().root());
  EXPECT_EQ(r.error().kind(), WireErrorKind::IndexBeyondU32);
  EXPECT_EQ(wire_index_error_text(r.error()), WireError::index_beyond_u32(4294967296).message());
}

TEST(PolygonRings, ReadAndClose) {
  auto rings = [](std::string_view text) { return rings_from_json(json::parse(text).value().root()); };
  // An open ring is closed by repeating its first point. An already closed ring keeps its three
  // points.
  auto p = rings("[[[0,0],[1,0],[1,1]]]");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->exterior, (Ring{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
  // Values after the first two in a point are ignored, even a string. Empty interior rings are
  // kept.
  p = rings("[[[0,0,9],[1,0],[0,0]], [], [[5,5],[6,6.5,\"z\"]]]");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->exterior.size(), 3u);
  ASSERT_EQ(p->interiors.size(), 2u);
  EXPECT_TRUE(p->interiors[0].empty());
  EXPECT_EQ(p->interiors[1], (Ring{{5, 5}, {6, 6.5}, {5, 5}}));
  EXPECT_TRUE(rings("[[]]")->exterior.empty());
  // Refused inputs: an empty outer array, a point with one number, a non-array root or ring, and a
  // non-numeric or null coordinate.
  for (const char* bad : {"[]", "[[[0,0],[1]]]", "{}", "[[[0,0]], 5]", "[[[0,\"1\"]]]", "[[[0,0]],[[1,null]]]", "7"}) {
    EXPECT_FALSE(rings(bad)) << bad;
  }
  EXPECT_TRUE(ring_from_json(json::parse("[]").value().root())->empty());
}

}  // namespace
}  // namespace om::wire
