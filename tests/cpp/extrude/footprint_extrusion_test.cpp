/*
 * Tests building extrusion from parsed GeoJSON features: ids, mesh sizes and orientation for
 * squares of either winding and for a ring with a hole. It also covers merging of parts with the
 * same id, height defaults, skipped features, refusals and the local frame's projection.
 * features_of keeps the text, document and feature values alive together. signed_volume shows that
 * a mesh is closed and faces outward.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "extrude/footprint_extrusion.h"
#include "json/json_reader.h"

namespace om::extrude {
namespace {

// Values point at their document and the document at its text: keep both in one place.
struct Parsed {
  // Held through pointers, so moving a Parsed leaves the addresses that the document and values
  // rely on unchanged.
  std::unique_ptr<std::string> text;
  std::unique_ptr<json::Document> doc;
  std::vector<json::Value> features;
};

// The text is stored before it is parsed, and the root array's elements are copied into features,
// so the input must be a JSON array.
Parsed features_of(std::string text) {
  Parsed p{std::make_unique<std::string>(std::move(text)), nullptr, {}};
  p.doc = std::make_unique<json::Document>(json::parse(*p.text).value());
  for (json::Value f : p.doc->root().elements()) p.features.push_back(f);
  return p;
}

// Sums the determinant of each triangle's three corners, which is six times the signed volume of
// the tetrahedron from the origin to that triangle, then divides by 6. For a closed mesh whose
// faces wind counter-clockwise seen from outside, the result is the enclosed volume and is
// positive.
double signed_volume(const BuildingMesh& m) {
  double v = 0;
  for (std::size_t k = 0; k < m.indices.size(); k += 3) {
    const double* a = &m.coordinates[3 * m.indices[k]];
    const double* b = &m.coordinates[3 * m.indices[k + 1]];
    const double* c = &m.coordinates[3 * m.indices[k + 2]];
    v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
         a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return v / 6;
}

// building_id takes a non-empty source_id first, written as in the source text so that 12.0 stays
// "12.0". Otherwise it takes an id, in properties or on the feature, and failing both it uses
// "unknown-" with the index. A null id counts as absent, and array properties are ignored.
TEST(FootprintExtrusion, Ids) {
  const Parsed p = features_of(R"([
    {"properties":{"source_id":42}},
    {"properties":{"source_id":"","id":"b7"}},
    {"properties":{"source_id":12.0}},
    {"id":null},
    {"properties":[1],"id":-3}
  ])");
  EXPECT_EQ(building_id(p.features[0], 0), "42");
  EXPECT_EQ(building_id(p.features[1], 1), "b7");
  EXPECT_EQ(building_id(p.features[2], 2), "12.0");
  EXPECT_EQ(building_id(p.features[3], 3), "unknown-3");
  EXPECT_EQ(building_id(p.features[4], 4), "-3");
}

TEST(FootprintExtrusion, SquareFacesOutwardEitherWinding) {
  // One ring is clockwise and closed, the other counter-clockwise and open, and both must give the
  // same outward mesh.
  for (const char* ring : {"[[0,0],[0,0.001],[0.001,0.001],[0.001,0],[0,0]]",
                           "[[0,0],[0.001,0],[0.001,0.001],[0,0.001]]"}) {
    const Parsed p = features_of(std::string(R"([{"properties":{"height":12},"geometry":{"type":"Polygon","coordinates":[)") +
                                 ring + "]}}]");
    // The origin is (0, 0) with default height 9, and the feature's own height 12 overrides that
    // default.
    auto r = extrude_feature_collection(p.features, 0, 0, 9);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().entries.size(), 1u);
    const BuildingMesh& m = r.value().entries[0].mesh;
    // Four positions give 24 vertices, six per position. The two caps take two triangles each, and
    // the four walls take eight.
    EXPECT_EQ(m.coordinates.size(), 24u * 3);
    EXPECT_EQ(m.indices.size(), (4u + 8u) * 3);
    EXPECT_GT(signed_volume(m), 0);
    EXPECT_EQ(r.value().entries[0].attributes.height, 12.0);
  }
}

TEST(FootprintExtrusion, HoleWallsFaceIntoTheHole) {
  const Parsed p = features_of(R"([{"geometry":{"type":"Polygon","coordinates":[
      [[0,0],[0.003,0],[0.003,0.003],[0,0.003]],
      [[0.001,0.001],[0.002,0.001],[0.002,0.002],[0.001,0.002]]]}}])");
  auto r = extrude_feature_collection(p.features, 0, 0, 9);
  ASSERT_TRUE(r.ok());
  const BuildingMesh& m = r.value().entries[0].mesh;
  // 8 positions: 6n vertices; caps of 8 triangles each, 16 wall triangles.
  EXPECT_EQ(m.coordinates.size(), 48u * 3);
  EXPECT_EQ(m.indices.size(), (16u + 16u) * 3);
  // Closed and outward: the volume is the ring's area less the hole's, times 9.
  const double outer = 0.003 * 0.017453292519943295 * 6371000.0;
  const double inner = 0.001 * 0.017453292519943295 * 6371000.0;
  EXPECT_NEAR(signed_volume(m), (outer * outer - inner * inner) * 9, 1e-3);
}

TEST(FootprintExtrusion, MergeHeightsAndSkips) {
  const Parsed p = features_of(R"([
    {"properties":{"source_id":"a","height":5,"num_floors":2},"geometry":{"type":"Polygon","coordinates":[[[0,0],[0.001,0],[0,0.001]]]}},
    {"properties":{"height":"12"},"geometry":{"type":"Point","coordinates":[0,0]}},
    {"properties":{"source_id":"a","height":7},"geometry":{"type":"Polygon","coordinates":[[[1,1],[1.001,1],[1,1.001]]]}},
    {"properties":{"height":-5},"geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],[1]]],[[[2,2],[2.001,2],[2,2.001,250]]]]}}
  ])");
  // The two features with id "a" merge into one entry that keeps the first one's attributes, and
  // the Point is skipped. The MultiPolygon's negative height falls back to the default 9, and it
  // still yields an entry.
  auto r = extrude_feature_collection(p.features, 0, 0, 9);
  ASSERT_TRUE(r.ok());
  const auto& e = r.value().entries;
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].id, "a");
  EXPECT_EQ(e[0].attributes.height, 5.0);
  EXPECT_EQ(e[0].attributes.num_floors, "2");
  // Two triangle parts of 18 vertices each.
  EXPECT_EQ(e[0].mesh.coordinates.size(), 2u * 18 * 3);
  // The second part's indices number after the first part's 18 vertices.
  EXPECT_EQ(*std::min_element(e[0].mesh.indices.begin() + 24, e[0].mesh.indices.end()), 18u);
  EXPECT_EQ(e[1].id, "unknown-3");
  // The entry's mesh_id counts entries from 0, so the second entry has 1.
  EXPECT_EQ(e[1].mesh_id, 1u);
  EXPECT_EQ(e[1].attributes.height, 9.0);
  std::string attributes;
  write_building_attributes(r.value(), attributes);
  EXPECT_EQ(attributes,
            R"({"a":{"height":5.0,"min_height":null,"num_floors":2,"source_id":"a"},)"
            R"("unknown-3":{"height":9.0,"min_height":null,"num_floors":null,"source_id":null}})");
  // Default height 0 and no height: nothing.
  EXPECT_TRUE(extrude_feature_collection(std::span(p.features).subspan(3), 0, 0, 0).value().entries.empty());
}

TEST(FootprintExtrusion, Refusals) {
  const Parsed p = features_of(R"([{"id":"x","geometry":{"type":"Polygon","coordinates":[[[0,0],[0.001,0],[0,0.001]]]}}])");
  EXPECT_EQ(extrude_feature_collection(p.features, 16.4, std::nan(""), 9).error().message(),
            "extrusion origin must be a finite lon/lat pair, got (16.4, NaN)");
  // The feature has no height, so the infinite default applies, and the message names the feature
  // by its id.
  EXPECT_EQ(extrude_feature_collection(p.features, 0, 0, HUGE_VAL).error().message(),
            "footprint x: footprint height is not finite");
  BuildingMesh mesh;
  FootprintPolygon flat{{{{0, 0}, {0, 0}}}};
  // extrude_prism returns an optional message. A ring of two positions is refused and adds nothing
  // to the mesh.
  EXPECT_EQ(*extrude_prism(mesh, flat, frames::LocalFrame::at(0, 0), 3),
            "footprint has fewer than three positions");
  EXPECT_TRUE(mesh.coordinates.empty());
}

TEST(FootprintExtrusion, Projection) {
  const auto f = frames::LocalFrame::at(0, 0);
  // Exact equality pins the projection's floating-point results at two origins.
  EXPECT_EQ(f.project(0, 1).y, 111194.92664455874);
  EXPECT_EQ(frames::LocalFrame::at(16, 48).project(17, 48).x, 74403.92868970244);
}

}  // namespace
}  // namespace om::extrude
