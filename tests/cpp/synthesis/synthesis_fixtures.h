#pragma once
// Small solids written out for the synthesis tests: flat x y z positions and corner triples,
// turned into scene solids the way collect_scene_solids makes them (without cleaning).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/mesh_edge_keys.h"
#include "synthesis/scene.h"

namespace om::synthesis::testing {

struct Mesh {
  std::vector<double> positions;
  std::vector<std::uint32_t> faces;

  std::uint32_t add(double x, double y, double z) {
    positions.push_back(x);
    positions.push_back(y);
    positions.push_back(z);
    return static_cast<std::uint32_t>(positions.size() / 3 - 1);
  }
  void quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    faces.insert(faces.end(), {a, b, c, a, c, d});
  }
};

inline SceneSolid solid_of(const Mesh& m, std::string uuid = "b") {
  SceneSolid s;
  s.uuid = std::move(uuid);
  s.entity_hash = std::string(64, '0');
  s.triangles = m.faces;
  s.vertices = m.positions;
  s.edges = mesh::face_edge_keys(s.triangles, s.vertices.size() / 3);
  return s;
}

// A wall in the plane y = y0 facing -y: x from 0 to w, z from z0 to z0 + h, split along the
// diagonal (0, z0)-(w, z0 + h).
inline Mesh wall(double w, double h, double y0 = 0, double z0 = 0) {
  Mesh m;
  const auto a = m.add(0, y0, z0), b = m.add(w, y0, z0), c = m.add(w, y0, z0 + h), d = m.add(0, y0, z0 + h);
  m.quad(a, b, c, d);
  return m;
}

// An axis-aligned box from (0, 0, z0) to (x, y, z0 + z), wound outward.
inline Mesh box(double x, double y, double z, double z0 = 0) {
  Mesh m;
  std::uint32_t v[8];
  for (std::uint32_t i = 0; i < 8; ++i) {
    v[i] = m.add((i & 1) ? x : 0, (i & 2) ? y : 0, z0 + ((i & 4) ? z : 0));
  }
  m.quad(v[0], v[2], v[3], v[1]);  // bottom, -z
  m.quad(v[4], v[5], v[7], v[6]);  // top, +z
  m.quad(v[0], v[1], v[5], v[4]);  // -y
  m.quad(v[2], v[6], v[7], v[3]);  // +y
  m.quad(v[0], v[4], v[6], v[2]);  // -x
  m.quad(v[1], v[3], v[7], v[5]);  // +x
  return m;
}

// An axis-aligned box from (x0, y0, z0) to (x1, y1, z1), wound outward.
inline Mesh box_at(double x0, double y0, double z0, double x1, double y1, double z1) {
  Mesh m = box(x1 - x0, y1 - y0, z1 - z0, z0);
  for (std::size_t i = 0; i < m.positions.size(); i += 3) {
    m.positions[i] += x0;
    m.positions[i + 1] += y0;
  }
  return m;
}

// The same mesh wound the other way: a box turned into the cavity of a hollow solid.
inline Mesh inverted(Mesh m) {
  for (std::size_t i = 0; i < m.faces.size(); i += 3) std::swap(m.faces[i + 1], m.faces[i + 2]);
  return m;
}

// A scene of solids as written (in the given order), its ground level their lowest z.
inline SurfgridScene scene_with(std::vector<SceneSolid> solids) {
  SurfgridScene s;
  double min_z = INFINITY;
  for (const SceneSolid& solid : solids) {
    for (std::size_t i = 2; i < solid.vertices.size(); i += 3) min_z = std::min(min_z, solid.vertices[i]);
  }
  s.solids = std::move(solids);
  s.scene_min_z = min_z;
  return s;
}

}  // namespace om::synthesis::testing
