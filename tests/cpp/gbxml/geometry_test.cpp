/*
 * Tests the analytical geometry helpers and the gbXML geometry readers built on them. The first
 * tests pin to exact bits the polygon normal and area, the in-plane axes and the azimuth-tilt
 * normal, and they list the inputs that yield no normal. The rest parse small literal documents
 * into an XmlTree and run the PolyLoop, CartesianPoint and surface readers through a ReadContext.
 * That context carries the length scale and a warning collector, and the tests check the points
 * produced, how units scale them and which warnings are recorded.
 */
#include "analytical/gbxml/geometry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "analytical/geom.h"
#include "gbxml/gbxml_test_util.h"

namespace om::gbxml {
namespace {

using analytical::NormalArea;
using analytical::plane_frame;
using analytical::polygon_normal_area;
using testing::tree_of;

// Compares each coordinate by bit pattern, so signed zeros and last-bit differences count.
void expect_bits(const Point3& got, const Point3& want) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.x), std::bit_cast<std::uint64_t>(want.x));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.y), std::bit_cast<std::uint64_t>(want.y));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.z), std::bit_cast<std::uint64_t>(want.z));
}

// Compares point by point within 1e-12, for results that pass through trigonometry; a size
// mismatch stops the test before indexing.
void expect_near(const Polygon& got, const Polygon& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-12) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-12) << i;
    EXPECT_NEAR(got[i].z, want[i].z, 1e-12) << i;
  }
}

// Expected bits computed with numpy in the same written order (np.cross for the fan, the
// length as sqrt(x*x + y*y + z*z), math.sin / math.cos of degrees times the constant).
TEST(Geom, FanNormalPlaneFrameAndTiltMatchNumpy) {
  // An arbitrary skewed loop of five points, so the fan normal sums several cross products.
  const Polygon skew = {{0.3, 1.7, 2.9}, {4.1, 0.2, 3.3}, {5.5, 3.9, 1.1}, {1.2, 4.4, 0.7},
                        {0.1, 2.5, 2.0}};
  const auto na = polygon_normal_area(skew);
  ASSERT_TRUE(na);
  expect_bits(na->normal, {0x1.0cf2830c816c4p-5, 0x1.1f3175c91d598p-1, 0x1.a788d83857d96p-1});
  EXPECT_EQ(na->area, 0x1.1d19d46694ee4p+4);
  const auto axes = plane_frame(na->normal);
  // u has a zero z component, so the first in-plane axis is horizontal.
  expect_bits(axes.u, {-0x1.ff2011f4f9eb6p-1, 0x1.dea70fa9dcd96p-5, 0.0});
  expect_bits(axes.v, {-0x1.8bf2f3f426164p-5, -0x1.a6cf9b347054ap-1, 0x1.1faf4861d047ep-1});
  // For azimuth 37.5 and tilt 101.25 degrees, the tilt past 90 yields a negative z.
  expect_bits(analytical::azimuth_tilt_normal(37.5, 101.25),
              {0x1.31b267bcd59d3p-1, 0x1.8e6456de2a800p-1, -0x1.8f8b83c69a608p-3});
}

TEST(Geom, DegenerateAndHorizontalCases) {
  // Two points, collinear points, a triangle with 1e-7 legs and a NaN coordinate all yield no
  // normal. The small triangle's area of 5e-15 counts as degenerate.
  EXPECT_FALSE(polygon_normal_area(Polygon{{0, 0, 0}, {1, 0, 0}}));
  EXPECT_FALSE(polygon_normal_area(Polygon{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}));  // collinear
  EXPECT_FALSE(polygon_normal_area(Polygon{{0, 0, 0}, {1e-7, 0, 0}, {0, 1e-7, 0}}));
  EXPECT_FALSE(polygon_normal_area(Polygon{{0, 0, 0}, {NAN, 0, 0}, {0, 1, 0}}));
  // A 2 by 3 rectangle wound counter-clockwise seen from +z gives the +z normal and exactly 6 as
  // its area.
  const auto square = polygon_normal_area(Polygon{{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}});
  ASSERT_TRUE(square);
  expect_bits(square->normal, {0, 0, 1});
  EXPECT_EQ(square->area, 6.0);
  const auto up = plane_frame({0, 0, 1});
  expect_bits(up.u, {1, 0, 0});
  expect_bits(up.v, {0, 1, 0});
  const auto down = plane_frame({0, 0, -1});
  // For the downward normal, v flips to -y.
  expect_bits(down.v, {0, -1, 0});
}

// Holds the tree, the warning collector and the context together; tree and warnings are declared
// before ctx, so they are built before ctx is made from them.
struct Reader {
  explicit Reader(std::string xml, double length_scale = 1.0)
      : tree(tree_of(xml)), ctx{tree, warnings, {}} {
    ctx.settings.length_scale = length_scale;
  }
  // Reads element 0, the root Surface, under the name S1 that warnings quote.
  std::optional<Polygon> surface() { return surface_polygon(ctx, 0, "S1"); }
  XmlTree tree;
  WarningCollector warnings;
  ReadContext ctx;
};

// Builds a CartesianPoint with one Coordinate per space-separated token, so tests can give fewer
// or more than three values or malformed ones; an empty string yields no Coordinate.
std::string point(std::string coords) {
  std::string out = "<CartesianPoint>";
  std::size_t at = 0;
  while (at < coords.size()) {
    std::size_t end = coords.find(' ', at);
    if (end == std::string::npos) end = coords.size();
    out += "<Coordinate>" + coords.substr(at, end - at) + "</Coordinate>";
    at = end + 1;
  }
  return out + "</CartesianPoint>";
}

TEST(PolyLoop, RepeatsPointsAndCoordinates) {
  // The loop mixes repeated and near-repeated points, short and long coordinate lists, a comma
  // decimal, an overflowing value, an unrelated element and whitespace-padded text. At scale 2 the
  // result is four corners, and the closing repeat of the first point is not among them.
  const XmlTree t = tree_of(
      "<PolyLoop>" + point("0 0 0") + point("0 0 0.0000000001") + point("1 0") + point("1 1 0 9") +
      point("5") + point("2,5 1 1") + point("1e308 1 1") + "<Other/>" + "<CartesianPoint><Coordinate>\n 0 \t</Coordinate><Coordinate> 1</Coordinate>"
      "<Coordinate>0</Coordinate></CartesianPoint>" + point("0.0000000004 0 0") + point("0 0 0") +
      "</PolyLoop>");
  const Polygon got = read_poly_loop(t, 0, 2.0);
  EXPECT_EQ(got, (Polygon{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}));
  // Overflow after scaling skips the point.
  EXPECT_EQ(read_poly_loop(tree_of("<PolyLoop>" + point("1e308 0 0") + "</PolyLoop>"), 0, 2.0),
            Polygon{});
}

TEST(CartesianPoint, MissingCoordinatesAreZero) {
  // Scale 0.5 applies to every coordinate read, and a fourth coordinate is ignored.
  EXPECT_EQ(read_cartesian_point(tree_of(point("1 2 3 4")), 0, 0.5), (Point3{0.5, 1, 1.5}));
  // Missing y and z default to zero and an empty point is the origin, but a non-numeric coordinate
  // makes the whole point fail.
  EXPECT_EQ(read_cartesian_point(tree_of(point("1")), 0, 0.5), (Point3{0.5, 0, 0}));
  EXPECT_EQ(read_cartesian_point(tree_of("<CartesianPoint/>"), 0, 0.5), (Point3{0, 0, 0}));
  EXPECT_FALSE(read_cartesian_point(tree_of(point("1 x 3")), 0, 0.5));
}

// Wraps inner content in Surface and RectangularGeometry, adding a unit attribute only when one is
// given.
std::string rect(std::string inner, std::string unit = {}) {
  return "<Surface><RectangularGeometry" + (unit.empty() ? "" : " unit='" + unit + "'") + ">" +
         inner + "</RectangularGeometry></Surface>";
}

TEST(SurfacePolygon, RectangleByAzimuthAndTilt) {
  // Azimuth 90 and tilt 90 give a vertical wall from (10, 0, 0), 2 wide along +y and 3 high along
  // +z, facing +x.
  Reader wall(rect(point("10 0 0") + "<Azimuth>90</Azimuth><Tilt>90</Tilt><Width>2</Width>"
                   "<Height>3</Height>"));
  const auto p = wall.surface();
  ASSERT_TRUE(p);
  expect_near(*p, {{10, 0, 0}, {10, 2, 0}, {10, 2, 3}, {10, 0, 3}});
  const auto na = polygon_normal_area(*p);
  EXPECT_NEAR(na->normal.x, 1, 1e-15);
  EXPECT_NEAR(na->area, 6, 1e-12);
  // Falling back to RectangularGeometry records one warning that names the first surface.
  ASSERT_EQ(wall.warnings.lines().size(), 1u);
  EXPECT_EQ(wall.warnings.lines()[0],
            "rectangular-geometry-used: 1 objects with no PlanarGeometry read from "
            "RectangularGeometry (first: S1)");

  // With tilt 0 the rectangle lies flat, and the expected corners are the same for every azimuth.
  for (const char* azimuth : {"0", "90", "217"}) {
    Reader flat(rect(point("10 0 0") + "<Azimuth>" + azimuth +
                     "</Azimuth><Tilt>0</Tilt><Width>2</Width><Height>3</Height>"));
    const auto q = flat.surface();
    ASSERT_TRUE(q);
    expect_near(*q, {{10, 0, 0}, {12, 0, 0}, {12, 3, 0}, {10, 3, 0}});
  }

  // Feet scales the origin, the sizes and a local PolyLoop; not the angles.
  Reader feet(rect(point("10 0 0") + "<Azimuth>90</Azimuth><Tilt>90</Tilt><Width>2</Width>"
                   "<Height>3</Height>", "Feet"));
  // In feet, 10 becomes 3.048, width 2 becomes 0.6096 and height 3 becomes 0.9144, at 0.3048 m per
  // foot.
  expect_near(*feet.surface(), {{3.048, 0, 0}, {3.048, 0.6096, 0}, {3.048, 0.6096, 0.9144},
                                {3.048, 0, 0.9144}});
  // A PolyLoop inside the rectangle is used instead of width and height, here beside a zero width
  // that alone would be refused, and its points are scaled to feet too.
  Reader loop(rect(point("0 0 0") + "<Azimuth>0</Azimuth><Tilt>0</Tilt><PolyLoop>" + point("0 0") +
                   point("1 0") + point("0 1") + "</PolyLoop><Width>0</Width>", "Feet"));
  expect_near(*loop.surface(), {{0, 0, 0}, {0.3048, 0, 0}, {0, 0.3048, 0}});
}

TEST(SurfacePolygon, FallbacksAndRefusals) {
  const std::string good_rect =
      "<RectangularGeometry>" + point("0 0 0") +
      "<Azimuth>0</Azimuth><Tilt>0</Tilt><Width>1</Width><Height>1</Height></RectangularGeometry>";
  // A degenerate PlanarGeometry falls back to a valid rectangle.
  Reader fallback("<Surface><PlanarGeometry><PolyLoop>" + point("0 0 0") + point("1 1 1") +
                  point("2 2 2") + "</PolyLoop></PlanarGeometry>" + good_rect + "</Surface>");
  ASSERT_TRUE(fallback.surface());
  EXPECT_EQ(fallback.warnings.records()[0].code, AnalyticalWarning::RectangularGeometryUsed);

  // A valid PlanarGeometry is taken as read, with its unknown unit counted.
  Reader planar("<Surface><PlanarGeometry unit='Furlongs'><PolyLoop>" + point("0 0 0") +
                    point("1 0 0") + point("1 1 0") + "</PolyLoop></PlanarGeometry></Surface>",
                0.3048);
  // The unknown Furlongs unit is ignored and the context's length scale of 0.3048 applies instead.
  EXPECT_EQ(*planar.surface(), (Polygon{{0, 0, 0}, {0.3048, 0, 0}, {0.3048, 0.3048, 0}}));
  EXPECT_EQ(planar.warnings.lines(),
            std::vector<std::string>{
                "unit-unknown: 1 values with an unknown unit attribute ignored (first: S1)"});

  // Each input lacks something the reader needs: a nonzero width, a point, a numeric coordinate, a
  // tilt, a numeric azimuth, a height, a loop, or any geometry at all. Each must yield nothing and
  // record no warning.
  for (const std::string& bad :
       {rect(point("0 0 0") + "<Azimuth>0</Azimuth><Tilt>0</Tilt><Width>0</Width><Height>1</Height>"),
        rect("<Azimuth>0</Azimuth><Tilt>0</Tilt><Width>1</Width><Height>1</Height>"),
        rect(point("0 x 0") + "<Azimuth>0</Azimuth><Tilt>0</Tilt><Width>1</Width><Height>1</Height>"),
        rect(point("0 0 0") + "<Azimuth>0</Azimuth><Width>1</Width><Height>1</Height>"),
        rect(point("0 0 0") + "<Azimuth>n</Azimuth><Tilt>0</Tilt><Width>1</Width><Height>1</Height>"),
        rect(point("0 0 0") + "<Azimuth>0</Azimuth><Tilt>0</Tilt><Width>1</Width>"),
        std::string("<Surface><PlanarGeometry/></Surface>"), std::string("<Surface/>")}) {
    Reader r(bad);
    EXPECT_FALSE(r.surface()) << bad;
    EXPECT_TRUE(r.warnings.records().empty()) << bad;
  }
  // A negative width winds the rectangle the other way.
  Reader negative(rect(point("0 0 0") + "<Azimuth>0</Azimuth><Tilt>0</Tilt><Width>-1</Width>"
                       "<Height>1</Height>"));
  // Width -1 reverses the winding, so the flat rectangle faces down.
  EXPECT_NEAR(polygon_normal_area(*negative.surface())->normal.z, -1, 1e-15);
}

}  // namespace
}  // namespace om::gbxml
