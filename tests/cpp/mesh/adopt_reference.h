/*
 * Reference search that gives open components the winding of a larger component across a crowded
 * edge. Components are ranked by area, larger first; each open one scans every face on every edge
 * of its faces that carries three or more faces. It keeps the best face of an earlier-ranked
 * component whose off-edge corner lies nearly in the same plane on the far side. If that face runs
 * the edge in the same direction as the asking face, all of the component's faces are flipped and
 * their flags toggled; later components read those flipped windings.
 */
#pragma once
// The adoption search as first written: every asking face scans the whole run of every crowded
// edge it lies on. Quadratic on an edge shared by many faces, but plain enough to trust, so the
// tests hold the indexed search to it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "mesh/mesh_clean_adopt.h"

namespace om::mesh::testing {

// faces holds index triples and is flipped in place; face_rank breaks ties between faces; flags
// holds one byte per face.
template <class T>
void adopt_open_components_by_scan(const Positions<T>& p, std::span<std::uint32_t> faces,
                                   const EdgeKeyList& edges, std::span<const std::uint32_t> face_rank,
                                   const OrientedComponents& components, std::span<std::uint8_t> flags) {
  static constexpr std::uint32_t kNoCorner = 0xFFFFFFFFu;
  // Returns the corner that is neither h nor m, or kNoCorner when repeated corners leave none.
  const auto corner_off_edge = [](const std::uint32_t* c, std::uint32_t h, std::uint32_t m) {
    for (int k = 0; k < 3; ++k) {
      if (c[k] != h && c[k] != m) return c[k];
    }
    return kNoCorner;
  };
  // r and s are normals of the planes through the edge and a, and through the edge and b. The test
  // passes when both are nonzero, point opposite ways (a and b on opposite sides) and the sine
  // between them is at most 1e-4: corners at angles 0 and π pass, and a corner on the edge line
  // gives a zero normal and fails.
  const auto continues_across = [&p](std::uint32_t h, std::uint32_t m, std::uint32_t a, std::uint32_t b) {
    const Vec3 ph = p[h];
    const Vec3 e = p[m] - ph;
    const Vec3 r = cross(e, p[a] - ph);
    const Vec3 s = cross(e, p[b] - ph);
    const double l = norm(r) * norm(s);
    return l > 0.0 && dot(r, s) < 0.0 && norm(cross(r, s)) <= 1e-4 * l;
  };

  const std::size_t count = components.closed.size();
  const std::span<const double> area = components.area;
  const std::span<const std::uint8_t> closed = components.closed;
  std::vector<std::uint32_t> by_adoption(count);
  std::iota(by_adoption.begin(), by_adoption.end(), std::uint32_t{0});
  // Non-NaN areas first, larger before smaller, closed before open on equal area, then the lower
  // index.
  std::sort(by_adoption.begin(), by_adoption.end(), [&](std::uint32_t x, std::uint32_t y) {
    const bool nan_x = std::isnan(area[x]), nan_y = std::isnan(area[y]);
    if (nan_x != nan_y) return nan_y;
    if (!nan_x && area[x] != area[y]) return area[x] > area[y];
    if (closed[x] != closed[y]) return closed[x] > closed[y];
    return x < y;
  });
  // place is the inverse of that order: a component's position in it.
  std::vector<std::uint32_t> place(count);
  for (std::size_t i = 0; i < count; ++i) place[by_adoption[i]] = static_cast<std::uint32_t>(i);

  const std::span<const std::uint32_t> component_of = components.component_of;
  for (const std::uint32_t g : by_adoption) {
    if (closed[g]) continue;
    struct Anchor {
      std::uint32_t z, v, h, m;
    } best{};
    bool found = false;
    for (const std::uint32_t z : components.faces_of(g)) {
      const std::uint32_t* zc = faces.data() + 3 * std::size_t{z};
      for (int e = 0; e < 3; ++e) {
        const std::uint32_t h = zc[e], m = zc[(e + 1) % 3];
        const std::span<const std::uint32_t> run = edge_faces(edges, h, m);
        // Edges shared by fewer than three faces are skipped.
        if (run.size() < 3) continue;
        const std::uint32_t a = corner_off_edge(zc, h, m);
        if (a == kNoCorner) continue;
        for (const std::uint32_t v : run) {
          const std::uint32_t big = component_of[v];
          // Only faces of components visited before g count, so their winding is already final
          // when read.
          if (big == g || place[big] >= place[g]) continue;
          const std::uint32_t b = corner_off_edge(faces.data() + 3 * std::size_t{v}, h, m);
          if (b == kNoCorner || !continues_across(h, m, a, b)) continue;
          const std::uint32_t best_big = found ? component_of[best.v] : 0;
          // A lower-placed component wins; within the same component, the lower rank of the asking
          // face, then of the face across.
          const bool better =
              !found || place[big] < place[best_big] ||
              (big == best_big && (face_rank[z] < face_rank[best.z] ||
                                   (z == best.z && face_rank[v] < face_rank[best.v])));
          if (better) {
            best = {z, v, h, m};
            found = true;
          }
        }
      }
    }
    // The asking face runs h to m; an anchor that runs it the same way means the two windings
    // disagree across the edge.
    if (!found || !has_directed_edge(faces.data() + 3 * std::size_t{best.v}, best.h, best.m)) continue;
    for (const std::uint32_t f : components.faces_of(g)) {
      flip_face(faces.data() + 3 * std::size_t{f});
      flags[f] ^= 1;
    }
  }
}

}  // namespace om::mesh::testing
