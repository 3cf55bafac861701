/*
 * Checks the exact JSON text of geometry views and of the compact stream beneath them. Sensor
 * values group into point triples, non-finite numbers become null, and commas and escapes follow
 * the nesting of the begin and end calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "binary_geometry/geometry_view.h"
#include "json/compact_writer.h"

namespace om {
namespace {

TEST(GeometryView, SensorsInTheCanonicalLayout) {
  GeometryMetadata m{};
  m.schema_version = 2;
  // Six values make two points: NaN prints as null, -0.0 keeps its sign, and 1e16 takes the
  // exponent form 1e+16.
  ViewSensors sensors{{1.0, 0.1, -0.0, 1e16, 9.9e-6, NAN}, std::nullopt};
  EXPECT_EQ(write_geometry_view(m, &sensors),
            R"({"metadata":{"schemaVersion":2,"groups":[]},)"
            R"("sensors":{"points":[[1.0,0.1,-0.0],[1e+16,9.9e-6,null]],"normals":null}})");
  sensors.normals = std::vector<double>{0.0, 0.0, 1.0};
  // Cut to three values, the points hold one triple to match the single normal triple.
  sensors.points.resize(3);
  EXPECT_EQ(write_geometry_view(m, &sensors),
            R"({"metadata":{"schemaVersion":2,"groups":[]},)"
            R"("sensors":{"points":[[1.0,0.1,-0.0]],"normals":[[0.0,0.0,1.0]]}})");
  m.schema_version = 1;
  EXPECT_EQ(write_geometry_view(m, nullptr), R"({"metadata":{"schemaVersion":1,"groups":[]},"sensors":null})");
}

TEST(CompactStream, SeparatorsFollowTheNesting) {
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.begin_object();
  w.key("a\"");
  w.f64(2.0);
  w.key("b");
  w.begin_array();
  w.u64(1);
  w.null();
  w.string("\x01");
  w.end_array();
  w.end_object();
  // Infinity has no JSON form and is written as null.
  w.f64(INFINITY);
  w.end_array();
  EXPECT_EQ(out, R"([{},[],{"a\"":2.0,"b":[1,null,"\u0001"]},null])");
}

}  // namespace
}  // namespace om
