#pragma once
// The body the two exact planning functions of the host share: the arguments as owned text and
// plain values in, the plan as compact JSON records out. Touches no host object, so the caller
// runs it with the interpreter lock released.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "surface_batch/exact_batches.h"

namespace om::surface_batch {

struct ExactBatchesInput {
  std::string_view geometries_json;
  std::string_view mode;
  double grid_size = 0;
  double offset = 0;
  std::uint64_t work_budget = 0;
  std::optional<std::string_view> ground_geometry_json;
  bool auto_align = false;
  bool partial_cells = true;
  double min_coverage = 0.05;
  std::optional<double> max_sensors_per_job;
  std::optional<std::string_view> mesh_cleaning;
};

// The synthesis arguments, the ground document, its terrain and sampler, the plan, the records;
// the first refusal's text is the result.
Result<std::string, std::string> exact_batches_entry(const ExactBatchesInput& in);

// [{"building_ids":[...],"sensor_count":n},...], compact.
std::string exact_batch_records(std::span<const ExactSurfaceBatch> batches);

// The cap rule alone, for a host that refuses a cap before any planning starts.
Status<std::string> check_max_sensors_per_job(double max_sensors_per_job);

}  // namespace om::surface_batch
