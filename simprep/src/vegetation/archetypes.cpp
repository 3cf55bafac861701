/*
 * Builds the four tree templates from rings of points joined by strips and fans, then serialises
 * them as a JSON object. Each builder appends vertices in a fixed order and refers to them by
 * those indices, so the vertex order and the triangle indices must change together. assemble puts
 * the trunk first and shifts the crown's indices past the trunk's vertices. build_archetypes is
 * called anew by archetype_meshes_json, which rounds the coordinates to six decimals.
 */
#include "vegetation/archetypes.h"

#include <cmath>

#include "frames/local_frame.h"
#include "json/compact_writer.h"
#include "vegetation/libm_calls.h"

namespace om::vegetation {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Both ellipsoid crowns are centred here: their trunk height plus their vertical semi-axis.
constexpr double kEllipsoidCentreZ = 8.4;

// Cosine goes through frames::frame_cos while sine and power go through libm_calls.
double cos_of(double radians) { return frames::frame_cos(radians); }

void vertex(TemplateMesh& m, double x, double y, double z) {
  m.positions.push_back(x);
  m.positions.push_back(y);
  m.positions.push_back(z);
}

void triangle(TemplateMesh& m, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  m.triangles.push_back(a);
  m.triangles.push_back(b);
  m.triangles.push_back(c);
}

TemplateMesh assemble(TemplateMesh trunk, const TemplateMesh& crown) {
  append_mesh(trunk, crown);
  return trunk;
}

}  // namespace

// Joins ring a to ring b, both of n vertices, with two triangles per quad; the last quad wraps to
// index 0 of each ring. With a = 0, b = 6, n = 6 the wrap triangles are (5, 0, 6) and (5, 6, 11),
// 6n indices in all.
void ring_strip(std::vector<std::uint32_t>& t, std::uint32_t a, std::uint32_t b, std::uint32_t n) {
  for (std::uint32_t k = 0; k + 1 < n; ++k) {
    t.insert(t.end(), {a + k, a + k + 1, b + k + 1, a + k, b + k + 1, b + k});
  }
  t.insert(t.end(), {a + n - 1, a, b, a + n - 1, b, b + n - 1});
}

void append_mesh(TemplateMesh& into, const TemplateMesh& more) {
  // The crown's indices move past the existing vertices: a 6-segment trunk has 13 vertices, so
  // crown vertex 0 becomes 13.
  const auto offset = static_cast<std::uint32_t>(into.positions.size() / 3);
  into.positions.insert(into.positions.end(), more.positions.begin(), more.positions.end());
  into.triangles.reserve(into.triangles.size() + more.triangles.size());
  for (const std::uint32_t i : more.triangles) into.triangles.push_back(i + offset);
}

TemplateMesh trunk_cylinder(double height, double radius, std::uint32_t n) {
  TemplateMesh m;
  for (const double z : {0.0, height}) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const double angle = (static_cast<double>(i) * kTwoPi) / static_cast<double>(n);
      vertex(m, cos_of(angle) * radius, libm_sin(angle) * radius, z);
    }
  }
  // Lower ring 0..n-1, upper ring n..2n-1; the sides have no top cap, only the base fan below.
  ring_strip(m.triangles, 0, n, n);
  // Index 2n, the base centre, used by the fan that closes the bottom.
  vertex(m, 0.0, 0.0, 0.0);
  for (std::uint32_t i = 0; i + 1 < n; ++i) triangle(m, 2 * n, i + 1, i);
  triangle(m, 2 * n, 0, n - 1);
  return m;
}

TemplateMesh ellipsoid_crown(double a, double b) {
  TemplateMesh m;
  // Three rings at polar angles π/4, π/2 and 3π/4, eight points each, vertices 0..23; ring 0 is
  // the highest.
  for (int k = 1; k <= 3; ++k) {
    const double phi = (static_cast<double>(k) * kPi) * 0.25;
    for (int j = 0; j < 8; ++j) {
      const double theta = (static_cast<double>(j) * kTwoPi) * 0.125;
      vertex(m, cos_of(theta) * (libm_sin(phi) * a), libm_sin(theta) * (libm_sin(phi) * a),
             cos_of(phi) * b + kEllipsoidCentreZ);
    }
  }
  // Vertex 24 is the top pole and vertex 25 the bottom pole; the fans below depend on that order.
  vertex(m, 0.0, 0.0, kEllipsoidCentreZ + b);
  vertex(m, 0.0, 0.0, kEllipsoidCentreZ - b);
  for (std::uint32_t j = 0; j < 7; ++j) triangle(m, j, j + 1, 24);
  triangle(m, 7, 0, 24);
  ring_strip(m.triangles, 0, 8, 8);
  ring_strip(m.triangles, 8, 16, 8);
  for (std::uint32_t j = 0; j < 7; ++j) triangle(m, 25, 17 + j, 16 + j);
  triangle(m, 25, 16, 23);
  return m;
}

TemplateMesh tiered_cone_crown() {
  TemplateMesh m;
  for (int l = 0; l < 2; ++l) {
    // Two rings: z 2.4 with radius 3 at t = 0, and z 9.2 with radius 3 × 0.5^0.85, about 1.66, at
    // t = 0.5.
    const double t = static_cast<double>(l) * 0.5;
    const double z = t * 13.6 + 2.4;
    const double radius = libm_pow(1.0 - t, 0.85) * 3.0;
    for (int k = 0; k < 12; ++k) {
      const double theta = (kTwoPi * static_cast<double>(k)) / 12.0;
      vertex(m, radius * cos_of(theta), radius * libm_sin(theta), z);
    }
  }
  // Vertex 24, the apex, fanned onto the upper ring 12..23.
  vertex(m, 0.0, 0.0, 16.0);
  ring_strip(m.triangles, 0, 12, 12);
  for (std::uint32_t k = 0; k < 11; ++k) triangle(m, 12 + k, 13 + k, 24);
  triangle(m, 23, 12, 24);
  // Vertex 25 is the base centre, added after the apex fan and closed over the lower ring 0..11.
  vertex(m, 0.0, 0.0, 2.4);
  for (std::uint32_t k = 0; k < 11; ++k) triangle(m, 25, k + 1, k);
  triangle(m, 25, 0, 11);
  return m;
}

TemplateMesh double_cone_crown() {
  TemplateMesh m;
  // Apex 0 at z 10, ring 1..10 of radius 3 at z 8, and vertex 11 below at 7.7 closing the
  // underside.
  vertex(m, 0.0, 0.0, 10.0);
  for (int l = 0; l < 10; ++l) {
    const double theta = (static_cast<double>(l) * kTwoPi) / 10.0;
    vertex(m, cos_of(theta) * 3.0, libm_sin(theta) * 3.0, 8.0);
  }
  for (std::uint32_t l = 0; l < 9; ++l) triangle(m, l + 1, l + 2, 0);
  triangle(m, 10, 1, 0);
  vertex(m, 0.0, 0.0, 7.7);
  for (std::uint32_t l = 0; l < 9; ++l) triangle(m, 11, l + 2, l + 1);
  triangle(m, 11, 1, 10);
  return m;
}

std::array<Archetype, kArchetypeCount> build_archetypes() {
  // Each crown starts at its trunk's top: broadleaf 4.8 + 3.6 and columnar 2.8 + 5.6 give the 8.4
  // centre. Heights and crown diameters match the meshes: 8.4 + 3.6 = 12, 2 × 5.0 = 10, and the
  // conifer apex is at 16. The long literals are kept digit for digit, since the vertices are
  // computed from them.
  return {{
      {"archetype-broadleaf",
       assemble(trunk_cylinder(4.800000000000001, 0.6, 6), ellipsoid_crown(5.0, 3.5999999999999996)),
       12.0, 10.0, 0.4},
      {"archetype-conifer", assemble(trunk_cylinder(2.4, 0.36, 5), tiered_cone_crown()), 16.0,
       6.0, 0.15},
      {"archetype-columnar",
       assemble(trunk_cylinder(2.8000000000000003, 0.24, 6), ellipsoid_crown(2.0, 5.6)), 14.0,
       4.0, 0.2},
      {"archetype-palm", assemble(trunk_cylinder(8.0, 0.288, 6), double_cone_crown()), 10.0, 6.0,
       0.8},
  }};
}

double round_six_decimals(double v) {
  // 1.23456789 scales to 1234567.89, rounds to 1234568 and returns 1.234568.
  const double scaled = v * 1000000.0;
  // std::round halves away from zero and keeps the sign, so -0.4e-6 stays -0.0.
  return std::round(scaled) / 1000000.0;
}

std::string archetype_meshes_json() {
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Compact);
  w.begin_object();
  // Members follow build_archetypes order, each keyed by its id.
  for (const Archetype& a : build_archetypes()) {
    w.key(a.id);
    w.begin_object();
    w.key("coordinates");
    w.begin_array();
    for (const double v : a.mesh.positions) w.f64(round_six_decimals(v));
    w.end_array();
    w.key("indices");
    w.begin_array();
    for (const std::uint32_t i : a.mesh.triangles) w.u64(i);
    w.end_array();
    w.key("height");
    w.f64(a.height);
    w.key("crown_diameter");
    w.f64(a.crown_diameter);
    w.key("crown_base_fraction");
    w.f64(a.crown_base_fraction);
    w.end_object();
  }
  w.end_object();
  return out;
}

}  // namespace om::vegetation
