#pragma once
// The cheapest measure of a building's sensor load: the true area of its surface mesh over the
// area of one grid cell, and the partition of buildings into batches whose estimated sums stay
// within a cap. Pure functions; the exact batching and the facade planner call them from workers.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"

namespace om::surface_batch {

// The estimated sensor count of one mesh: +infinity for a grid size that is not finite and
// positive (judged first) or a non-finite area, 0.0 for missing geometry, an index out of range
// or a trailing partial triangle. Trailing coordinates that fill no whole point are ignored.
double estimate_sensor_count(std::span<const double> coordinates, std::span<const std::int64_t> indices,
                             double grid_size);

// One building as the estimate batching borrows it.
struct EstimateBuilding {
  std::string_view id;
  std::span<const double> coordinates;
  std::span<const std::int64_t> indices;
};

// Batches in the order formed, over the buildings sorted stably by id bytes; a batch closes when
// the next estimate would take its sum past the cap, and after a building whose own estimate
// passes it. Plain comparisons: a NaN cap or estimate never closes a batch.
std::vector<std::vector<std::string>> batch_by_sensor_estimate(std::span<const EstimateBuilding> buildings,
                                                               double grid_size, double max_estimated_sensors);

// A building's "coordinates" (numbers, null read as NaN; any other element empties the list)
// and "indices" (integers that fit i64 kept, any other element -1). Never fails.
struct BuildingCoordinates {
  std::vector<double> coordinates;
  std::vector<std::int64_t> indices;
};
BuildingCoordinates building_coordinates_f64(json::Value building);

// The host entries: one building's JSON text, and a JSON object of buildings written back as a
// compact array of id arrays. The only refusal is the JSON reader's.
Result<double, std::string> estimate_synthesized_sensor_count(std::string_view building_json, double grid_size);
Result<std::string, std::string> batch_buildings_by_sensor_estimate(std::string_view buildings_json,
                                                                    double grid_size,
                                                                    double max_estimated_sensors);

// Id bytes as unsigned, a proper prefix first.
bool id_bytes_less(std::string_view a, std::string_view b);

}  // namespace om::surface_batch
