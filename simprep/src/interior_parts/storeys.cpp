// The worker's storeys of an interior model: floor slabs sorted by elevation, chained into
// storeys by gaps over 1.0, trimmed to the band of the largest slab and to storeys of at least a
// fifth of the largest storey's area. Found in the model's own frame (no global transform).

#include <cmath>
#include <limits>

#include "core/nan_minmax.h"
#include "interior_parts/interior_texts.h"
#include "interior_parts/merge_sort.h"
#include "interior_parts/storeys.h"

namespace om::interior {

namespace {

// Each usable floor slab gets an elevation, its highest placed z, and an area, the sum of its
// triangle areas. The slabs are stably sorted, chained, trimmed per group and filtered by share.
// Only a refused coordinate or index payload, or finding no floor or no usable geometry, fails the
// read. Floors without a geometry object, payload object or coordinates, or with no points, are
// skipped.
constexpr double kStoreyGap = 1.0;
constexpr double kReferenceBand = 0.5;
constexpr double kAreaShare = 0.2;

struct FloorBarrier {
  std::string_view id;
  double elevation;
  double area;
};

// Half the cross product's length per triangle: for (0,0,0), (1,0,0), (0,1,0) the normal is
// (0,0,1), adding 0.5. Starting from -0.0 leaves a slab without triangles at -0.0.
double slab_area(const std::vector<Point3>& p, const std::vector<Triangle>& triangles) {
  double area = -0.0;
  for (const Triangle& t : triangles) {
    const Point3& a = p[t[0]];
    const Point3& b = p[t[1]];
    const Point3& c = p[t[2]];
    const double e1x = b[0] - a[0], e1y = b[1] - a[1], e1z = b[2] - a[2];
    const double e2x = c[0] - a[0], e2y = c[1] - a[1], e2z = c[2] - a[2];
    const double nx = e1y * e2z - e2y * e1z;
    const double ny = e2x * e1z - e2z * e1x;
    const double nz = e1x * e2y - e2x * e1y;
    area = area + std::sqrt((nx * nx + ny * ny) + nz * nz) * 0.5;
  }
  return area;
}

}  // namespace

bool is_floor_barrier(json::Value entity) {
  if (!entity.is_object()) return false;
  const std::optional<json::Value> category = entity.find("category");
  return category && category->is_string() && category->as_string() == "floor";
}

Result<std::vector<Storey>, FieldError> read_model_floors(const BarrierMap& barriers) {
  std::vector<std::pair<std::string_view, json::Value>> floors;
  for (const auto& entry : barriers) {
    if (is_floor_barrier(entry.second)) floors.push_back(entry);
  }
  if (floors.empty()) {
    return fail(FieldError{interior_text(InteriorText::NoFloorBarriers), FieldWord::Floor});
  }
  std::vector<FloorBarrier> kept;
  for (const auto& [id, entity] : floors) {
    const std::optional<json::Value> geometry = entity.find("geometry");
    if (!geometry || !geometry->is_object()) continue;
    const std::optional<json::Value> payload = geometry->find("payload");
    if (!payload || !payload->is_object()) continue;
    if (!payload->find("coordinates") && !payload->find("coordinates_bin")) continue;
    const std::string label = interior_text(InteriorText::BarrierLabel, id);
    auto positions = read_mesh_coordinates(*payload, label);
    // A bad coordinate payload fails the whole read rather than skipping that floor.
    if (!positions) return fail(std::move(positions).error());
    std::vector<Point3>& p = positions.value();
    if (p.empty()) continue;
    // Placement comes first, so elevation and area are measured on the placed slab.
    apply_placement(p, rotation_of(geometry->find("rotation")), offset_of(geometry->find("position")));
    double elevation = std::numeric_limits<double>::quiet_NaN();
    // Starting at NaN, the maximum takes the first real z; a slab whose z values are all NaN stays
    // NaN.
    for (const Point3& v : p) elevation = max_ignoring_nan(elevation, v[2]);
    double area = -0.0;
    if (payload->find("indices") || payload->find("indices_bin")) {
      auto triangles = read_mesh_indices(*payload, p.size(), label);
      if (!triangles) return fail(std::move(triangles).error());
      area = slab_area(p, triangles.value());
    }
    kept.push_back({id, elevation, area});
  }
  if (kept.empty()) {
    return fail(FieldError{interior_text(InteriorText::NoValidFloorGeometries), FieldWord::Floor});
  }
  // Stable, so slabs at equal elevation keep request order.
  stable_merge_sort(kept, [](const FloorBarrier& a, const FloorBarrier& b) {
    return a.elevation < b.elevation;
  });

  // Chained by the gap to the record placed just before (a NaN gap joins).
  std::vector<std::vector<FloorBarrier>> groups;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Elevations 0.0, 0.8, 1.6, 3.0 give gaps 0.8, 0.8, 1.4: one group of three, since 0.0 and 1.6
    // are chained through 0.8, then a group holding 3.0 alone.
    if (i == 0 || kept[i].elevation - kept[i - 1].elevation > kStoreyGap) groups.emplace_back();
    groups.back().push_back(kept[i]);
  }

  struct Trimmed {
    Storey ids;
    double area;
  };
  std::vector<Trimmed> storeys;
  for (const std::vector<FloorBarrier>& group : groups) {
    double best = -std::numeric_limits<double>::infinity();
    const FloorBarrier* reference = nullptr;
    for (const FloorBarrier& r : group) {
      // The strict comparison keeps the first, lowest, of equally large slabs as the reference; if
      // no area exceeds -infinity, the band below centres on 0.0.
      if (r.area > best) {
        best = r.area;
        reference = &r;
      }
    }
    const double reference_elevation = reference ? reference->elevation : 0.0;
    Trimmed t{{}, -0.0};
    for (const FloorBarrier& r : group) {
      // With slabs (0.0, area 10), (0.4, 50), (1.2, 5), the reference is 0.4; 0.0 is kept and 1.2
      // dropped, giving a storey area of 60.
      if (std::fabs(r.elevation - reference_elevation) <= kReferenceBand) {
        t.ids.push_back(r.id);
        t.area = t.area + r.area;
      }
    }
    storeys.push_back(std::move(t));
  }
  double largest = std::numeric_limits<double>::quiet_NaN();
  for (const Trimmed& t : storeys) largest = max_ignoring_nan(largest, t.area);
  // Storey areas 60, 10 and 15 give a threshold of 12, so the storey of 10 is dropped.
  const double threshold = kAreaShare * largest;
  std::vector<Storey> result;
  for (Trimmed& t : storeys) {
    if (t.area >= threshold) result.push_back(std::move(t.ids));
  }
  return result;
}

}  // namespace om::interior
