/*
 * Estimates a building's sensors as its mesh surface area over the area of one grid cell, and
 * groups buildings greedily into batches under a cap. batch_by_sensor_estimate works on buildings
 * already in memory. batch_buildings_by_sensor_estimate reads a JSON object of buildings through
 * building_coordinates_f64. Both compute the estimates in parallel, each into its own slot, and
 * share the serial pass in batch_estimates. estimate_synthesized_sensor_count applies the same
 * reading and estimate to a single building's JSON.
 */
#include "surface_batch/sensor_estimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.h"
#include "json/json_record.h"
#include "json/json_reader.h"
#include "json/string_escape.h"

namespace om::surface_batch {

bool id_bytes_less(std::string_view a, std::string_view b) {
  // string_view compares through char_traits<char>, which orders bytes as unsigned char.
  return a < b;
}

double estimate_sensor_count(std::span<const double> coordinates, std::span<const std::int64_t> indices,
                             double grid_size) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The test is written negated so that a NaN grid size also gives infinity.
  if (!(std::isfinite(grid_size) && grid_size > 0.0)) return kInf;
  if (coordinates.empty() || indices.empty()) return 0.0;
  // Whole points only: 10 coordinates give 3 points, and the tenth value is never read.
  const auto points = static_cast<std::int64_t>(coordinates.size() / 3);
  double total = 0.0;
  for (std::size_t i = 0; i < indices.size(); i += 3) {
    // One or two trailing indices zero the whole estimate, discarding area already summed.
    if (indices.size() - i < 3) return 0.0;
    const std::int64_t ia = indices[i], ib = indices[i + 1], ic = indices[i + 2];
    // Any negative or too-large corner zeroes the whole mesh, not just that triangle.
    if (ia < 0 || ib < 0 || ic < 0 || ia >= points || ib >= points || ic >= points) return 0.0;
    const double* a = &coordinates[static_cast<std::size_t>(ia) * 3];
    const double* b = &coordinates[static_cast<std::size_t>(ib) * 3];
    const double* c = &coordinates[static_cast<std::size_t>(ic) * 3];
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    const double cx = uy * vz - uz * vy;
    const double cy = uz * vx - ux * vz;
    const double cz = ux * vy - uy * vx;
    // Half the cross product's length is the triangle's area. For (0,0,0), (2,0,0), (0,2,0),
    // u=(2,0,0), v=(0,2,0), the cross product is (0,0,4) and the area is 2.
    total += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
  }
  // A NaN coordinate used by a triangle makes the total NaN, which is reported as infinity.
  if (!std::isfinite(total)) return kInf;
  // Area 2 with grid 0.5 gives 2 / 0.25 = 8 estimated sensors.
  return total / (grid_size * grid_size);
}

namespace {

// The greedy pass over estimates already made, one per id, in the ids' stable byte order.
std::vector<std::vector<std::string>> batch_estimates(std::span<const std::string_view> ids,
                                                      std::span<const double> estimates, double cap) {
  // Sorts positions rather than ids, so estimates[k] stays paired with ids[k]. Equal ids keep
  // their input order.
  std::vector<std::size_t> order(ids.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return id_bytes_less(ids[x], ids[y]); });
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> current;
  double sum = 0.0;
  const auto close = [&] {
    batches.push_back(std::move(current));
    current.clear();
    sum = 0.0;
  };
  for (const std::size_t k : order) {
    const double e = estimates[k];
    // Cap 10, estimates 4, 5, 3, 12, 1 give [4,5], [3], [12], [1]. 3 would make 12 > 10, 12 closes
    // [3] and then closes itself, and 1 starts fresh. A sum exactly at the cap stays open.
    if (!current.empty() && sum + e > cap) close();
    current.emplace_back(ids[k]);
    sum = sum + e;
    // An oversize building always ends its batch, so nothing joins after it.
    if (e > cap) close();
  }
  if (!current.empty()) close();
  return batches;
}

}  // namespace

std::vector<std::vector<std::string>> batch_by_sensor_estimate(std::span<const EstimateBuilding> buildings,
                                                               double grid_size, double max_estimated_sensors) {
  // Each task writes only index i of both vectors.
  std::vector<std::string_view> ids(buildings.size());
  std::vector<double> estimates(buildings.size());
  // Each estimate is made once, side by side; the batching that reads them is serial.
  parallel_for(ExecutionPolicy::Parallel, buildings.size(), [&](std::size_t i) {
    ids[i] = buildings[i].id;
    estimates[i] = estimate_sensor_count(buildings[i].coordinates, buildings[i].indices, grid_size);
  }, 256);
  return batch_estimates(ids, estimates, max_estimated_sensors);
}

BuildingCoordinates building_coordinates_f64(json::Value building) {
  BuildingCoordinates out;
  // A non-object gives empty lists, which estimate to 0.0.
  if (!building.is_object()) return out;
  if (const auto coordinates = building.find("coordinates"); coordinates && coordinates->is_array()) {
    out.coordinates.reserve(coordinates->size());
    for (const json::Value v : coordinates->elements()) {
      if (v.is_number()) {
        out.coordinates.push_back(v.to_f64());
      } else if (v.is_null()) {
        // Null keeps the point's position in the list; a triangle using it makes the estimate
        // infinite.
        out.coordinates.push_back(std::numeric_limits<double>::quiet_NaN());
      } else {
        // One string, object or bool empties the whole coordinate list, so the estimate becomes
        // 0.0.
        out.coordinates.clear();
        break;
      }
    }
  }
  if (const auto indices = building.find("indices"); indices && indices->is_array()) {
    out.indices.reserve(indices->size());
    for (const json::Value v : indices->elements()) {
      // -1 stands in for any unusable index; the estimate's range check then zeroes the mesh.
      std::int64_t index = -1;
      // An unsigned value above INT64_MAX does not fit and stays -1.
      if (v.kind() == json::Kind::U64 && v.as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
        index = static_cast<std::int64_t>(v.as_u64());
      } else if (v.kind() == json::Kind::I64) {
        index = v.as_i64();
      }
      out.indices.push_back(index);
    }
  }
  return out;
}

Result<double, std::string> estimate_synthesized_sensor_count(std::string_view building_json, double grid_size) {
  auto document = json::parse(building_json);
  if (!document) return fail(document.error().message());
  const BuildingCoordinates read = building_coordinates_f64(document.value().root());
  return estimate_sensor_count(read.coordinates, read.indices, grid_size);
}

Result<std::string, std::string> batch_buildings_by_sensor_estimate(std::string_view buildings_json,
                                                                    double grid_size,
                                                                    double max_estimated_sensors) {
  auto document = json::read_typed<json::OwnedObject>(buildings_json);
  if (!document) return fail(document.error().message());
  const json::Value root = document.value().value();
  std::vector<std::string_view> ids;
  std::vector<json::Value> values;
  ids.reserve(root.size());
  values.reserve(root.size());
  // Ids follow the document's member order; batch_estimates sorts them by bytes afterwards.
  for (const json::Member m : root.members()) {
    ids.push_back(m.key);
    values.push_back(m.value);
  }
  // Each building is read and estimated on its own (the document is only read), then dropped.
  std::vector<double> estimates(values.size());
  parallel_for(ExecutionPolicy::Parallel, values.size(), [&](std::size_t i) {
    const BuildingCoordinates read = building_coordinates_f64(values[i]);
    estimates[i] = estimate_sensor_count(read.coordinates, read.indices, grid_size);
  }, 256);
  const auto batches = batch_estimates(ids, estimates, max_estimated_sensors);
  std::string out;
  out.push_back('[');
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (b) out.push_back(',');
    out.push_back('[');
    for (std::size_t i = 0; i < batches[b].size(); ++i) {
      if (i) out.push_back(',');
      // Ids are written as escaped JSON strings: two batches give [["a","b"],["c"]], and an empty
      // object gives [].
      json::append_json_string(out, batches[b][i]);
    }
    out.push_back(']');
  }
  out.push_back(']');
  return out;
}

}  // namespace om::surface_batch
