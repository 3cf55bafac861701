/*
 * Copies a coordinates value to the compact stream and gives each position a third coordinate of
 * the layer height plus the terrain height under it. A position is an array whose first element is
 * a number. Nested arrays are walked with an explicit stack of iterator ranges instead of
 * recursion, so depth costs heap, not call stack. ground_height projects degrees through the
 * terrain's frame and samples the mesh. stamp_z_polygon applies the same rule to a ring polygon.
 */
#include "ground_clean/ground_stamp.h"

#include <utility>
#include <vector>

namespace om::ground {
namespace {

bool is_position(json::Value v) {
  return v.is_array() && v.size() > 0 && (*v.elements().begin()).is_number();
}

void write_position(json::Value position, double z, const GroundTerrain* terrain,
                    json::CompactStream& out) {
  // A one-element position has no y to read, so it is copied whole instead of being read past its
  // end.
  if (position.size() == 1) {
    out.value(position);
    return;
  }
  auto it = position.elements().begin();
  const json::Value xv = *it;
  const json::Value yv = *++it;
  // Only x and y are kept from the input; the third element is always z plus the height sampled at
  // (x, y).
  const double h = ground_height(terrain, xv.to_f64(), yv.is_number() ? yv.to_f64() : 0.0);
  out.begin_array();
  out.value(xv);
  out.value(yv);
  out.f64(z + h);
  out.end_array();
}

}  // namespace

double ground_height(const GroundTerrain* terrain, double lon, double lat) {
  if (terrain == nullptr) return 0.0;
  const frames::Metres p = terrain->frame.project(lon, lat);
  // The sampler yields no value off the mesh, and that case reads as height 0.
  return terrain::sample_terrain_height(*terrain->sampler, p.x, p.y).value_or(0.0);
}

void stamp_z(json::Value coordinates, double z, const GroundTerrain* terrain, json::CompactStream& out) {
  if (!coordinates.is_array()) {
    out.value(coordinates);
    return;
  }
  if (is_position(coordinates)) {
    write_position(coordinates, z, terrain, out);
    return;
  }
  using It = json::Value::ElementIterator;
  // Each entry is the unread rest of one open array, with the innermost on top; popping an entry
  // writes its end_array, so every begin_array is closed.
  std::vector<std::pair<It, It>> stack;
  out.begin_array();
  stack.emplace_back(coordinates.elements().begin(), coordinates.elements().end());
  while (!stack.empty()) {
    // The reference into the stack's last element dies at the next emplace_back, which is why
    // `next` is advanced before a nested array is pushed.
    auto& [next, end] = stack.back();
    if (next == end) {
      out.end_array();
      stack.pop_back();
      continue;
    }
    const json::Value v = *next;
    ++next;
    if (!v.is_array()) {
      out.value(v);
    } else if (is_position(v)) {
      write_position(v, z, terrain, out);
    } else {
      out.begin_array();
      stack.emplace_back(v.elements().begin(), v.elements().end());  // `next` is not used again
    }
  }
}

void stamp_z_polygon(const wire::PolygonRings& polygon, double z, const GroundTerrain* terrain,
                     json::CompactStream& out) {
  auto ring = [&](const wire::Ring& r) {
    out.begin_array();
    for (const auto& p : r) {
      out.begin_array();
      out.f64(p[0]);
      out.f64(p[1]);
      // Every ring point is sampled at its own x and y, so a flat ring follows the terrain point
      // by point.
      out.f64(z + ground_height(terrain, p[0], p[1]));
      out.end_array();
    }
    out.end_array();
  };
  out.begin_array();
  ring(polygon.exterior);
  for (const wire::Ring& hole : polygon.interiors) ring(hole);
  out.end_array();
}

}  // namespace om::ground
