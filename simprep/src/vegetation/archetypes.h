#pragma once
// The four built-in low-poly tree templates (broadleaf, conifer, columnar, palm), built from rings
// of points by a fixed procedure. Every operation is a binary64 step in the written order with
// libm's cosine, sine and power, so the vertices are bit for bit those of the same formulas
// evaluated in Python. The compiled archetype registry carries these meshes rounded to six
// decimals (scripts/gen_vegetation_registries.py writes it from archetype_meshes_json()).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace om::vegetation {

// Model space, metres, z up, the trunk base centre at the origin; vertices in creation order,
// triangles in the order the builders emit them.
struct TemplateMesh {
  std::vector<double> positions;         // x y z per vertex
  std::vector<std::uint32_t> triangles;  // three vertex indices per triangle
};

struct Archetype {
  std::string_view id;  // the registry identifier
  TemplateMesh mesh;
  double height;
  double crown_diameter;
  double crown_base_fraction;
};

inline constexpr std::size_t kArchetypeCount = 4;

// The four archetypes in output order, built anew on every call.
std::array<Archetype, kArchetypeCount> build_archetypes();

// round(v × 1e6) / 1e6, the rounding half away from zero, keeping the sign of zero.
double round_six_decimals(double v);

// The compact JSON object of archetype_meshes(): one member per archetype with `coordinates`
// (rounded), `indices`, `height`, `crown_diameter` and `crown_base_fraction`.
std::string archetype_meshes_json();

// The pieces, exposed for the tests.
void ring_strip(std::vector<std::uint32_t>& triangles, std::uint32_t a, std::uint32_t b,
                std::uint32_t n);
TemplateMesh trunk_cylinder(double height, double radius, std::uint32_t segments);
TemplateMesh ellipsoid_crown(double horizontal, double vertical);
TemplateMesh tiered_cone_crown();
TemplateMesh double_cone_crown();
void append_mesh(TemplateMesh& into, const TemplateMesh& more);

}  // namespace om::vegetation
