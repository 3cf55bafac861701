// Wrappers of the surface batching functions of the tiling group: sensor estimates and estimate
// batches, exact retained-sensor batches and the cap rule, building batches for ray tracing. The
// exact planners release the interpreter lock once their arguments are converted; the others hold
// it throughout.

#include <cstdint>
#include <optional>
#include <string_view>

#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "surface_batch/building_batches.h"
#include "surface_batch/exact_batch_entry.h"
#include "surface_batch/sensor_estimate.h"
#include "tile_errors.h"

namespace om::py {
namespace {

// Both planners share this body; only the capped one has a cap argument.
template <bool Capped, class A>
Ref plan_exact(A& args) {
  // The type of args is a template parameter, so get needs the template keyword.
  const Text geometries = args.template get<Text>("geometries_json");
  const Text mode = args.template get<Text>("mode");
  // Every argument is converted with the lock held before the kernel input is filled, so a
  // conversion error raises before any planning starts.
  surface_batch::ExactBatchesInput in;
  in.grid_size = args.template get<double>("grid_size");
  in.offset = args.template get<double>("offset");
  in.work_budget = args.template get<std::uint64_t>("work_budget");
  const auto ground = args.template get<std::optional<Text>>("ground_geometry_json");
  in.auto_align = args.template get<bool>("auto_align");
  in.partial_cells = args.template get<bool>("partial_cells");
  in.min_coverage = args.template get<double>("min_coverage");
  // Only the capped planner reads max_sensors_per_job; the uncapped one leaves the input's
  // default, and a None cap plans as without one.
  if constexpr (Capped) in.max_sensors_per_job = args.template get<std::optional<double>>("max_sensors_per_job");
  const auto mesh_cleaning = args.template get<std::optional<Text>>("mesh_cleaning");
  in.geometries_json = geometries.text;
  in.mode = mode.text;
  in.ground_geometry_json = optional_text(ground);
  in.mesh_cleaning = optional_text(mesh_cleaning);
  // Only the planning runs without the lock; the result is unwrapped and turned into a str with
  // the lock held again.
  auto plan = without_gil([&] { return surface_batch::exact_batches_entry(in); });
  return to_str(unwrap(std::move(plan)));
}

}  // namespace

OM_FUNCTION_DOC(batch_buildings, "(buildings_json, batch_size, halo_radius_m=None)",
                "Building-batching for parallel raytracing. Buildings (`{key:{coordinates,\n"
                "indices?}}`, tile-local meters) \u2192 a compact manifest `{batches:[[key...]],\n"
                "occluder_sets: null|[[key...]]}`. Geometry is NOT echoed (the caller fans the\n"
                "same blob per batch with its active set). `halo_radius_m` None \u2192 Full.") {
  const Text buildings = args.get<Text>("buildings_json");
  const auto batch_size = args.get<std::uint64_t>("batch_size");
  const auto halo = args.get<std::optional<double>>("halo_radius_m");
  // Runs with the lock held throughout, and a failed manifest goes through
  // tile_payload_error_to_py instead of unwrap.
  auto manifest = surface_batch::batch_buildings(buildings.text, batch_size, halo);
  if (!manifest) tile_payload_error_to_py(std::move(manifest).error());
  return to_str(std::move(manifest).value());
}

OM_FUNCTION_DOC(estimate_synthesized_sensor_count, "(building_json, grid_size)",
                "A building's estimated sensor count: the true area of its mesh over grid_size\n"
                "squared; 0.0 for missing or malformed geometry, inf for a grid_size that is not\n"
                "finite and positive or a non-finite area.") {
  const Text building = args.get<Text>("building_json");
  const double grid_size = args.get<double>("grid_size");
  // The estimate is returned as is, including 0.0 and inf for the cases the docstring names.
  return to_float(unwrap(surface_batch::estimate_synthesized_sensor_count(building.text, grid_size)));
}

OM_FUNCTION_DOC(batch_buildings_by_sensor_estimate, "(buildings_json, grid_size, max_estimated_sensors)",
                "Buildings (id to mesh object) in id byte order cut into batches whose estimated\n"
                "sensor sums stay within max_estimated_sensors; a building above it alone. Compact\n"
                "JSON array of id arrays.") {
  const Text buildings = args.get<Text>("buildings_json");
  const double grid_size = args.get<double>("grid_size");
  const double cap = args.get<double>("max_estimated_sensors");
  // Runs with the lock held; a refusal from the planner is raised through unwrap.
  return to_str(unwrap(surface_batch::batch_buildings_by_sensor_estimate(buildings.text, grid_size, cap)));
}

OM_FUNCTION_DOC(plan_exact_surface_batches,
                "(geometries_json, mode, grid_size, offset, work_budget, ground_geometry_json=None, "
                "auto_align=False, partial_cells=True, min_coverage=0.05, mesh_cleaning=None)",
                "Surface jobs whose exact retained-sensor counts lie from 1 to 250000, every batch\n"
                "counted as one scene within work_budget region grid cells; compact JSON records\n"
                "[{\"building_ids\":[...],\"sensor_count\":n}, ...].") {
  // Shares plan_exact with the capped planner; the template flag decides only whether the cap
  // argument is read.
  return plan_exact<false>(args);
}

OM_FUNCTION_DOC(plan_exact_surface_batches_capped,
                "(geometries_json, mode, grid_size, offset, work_budget, ground_geometry_json=None, "
                "auto_align=False, partial_cells=True, min_coverage=0.05, max_sensors_per_job=None, "
                "mesh_cleaning=None)",
                "plan_exact_surface_batches under a per-job cap in retained sensors, a whole number\n"
                "from 1 to 250000; None plans as without a cap.") {
  // The same body with the cap read, so both planners convert and validate their other arguments
  // identically.
  return plan_exact<true>(args);
}

OM_FUNCTION_DOC(check_max_sensors_per_job, "(max_sensors_per_job)",
                "None when the exact policy accepts the per-job cap (a whole number of retained\n"
                "sensors from 1 to 250000); ValueError otherwise.") {
  const double cap = args.get<double>("max_sensors_per_job");
  // A cap that the policy refuses raises with the kernel's refusal text, the docstring's
  // ValueError; going by the docstring, 0 or 2.5 is refused and 250000 is accepted.
  if (auto checked = surface_batch::check_max_sensors_per_job(cap); !checked) {
    throw KernelRefusal{std::move(checked).error()};
  }
  return none();
}

}  // namespace om::py
