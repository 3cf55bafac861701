/*
 * Runs one exact batching plan from host-supplied text. The geometry and grid arguments are
 * parsed, an optional ground document becomes a terrain sampler, the plan is made, and the batches
 * are written as JSON records. Each step returns the first refusal as plain text, so later steps
 * only see fully read input.
 */
#include "surface_batch/exact_batch_entry.h"

#include <utility>

#include "binary_geometry/geometry_groups.h"
#include "capture/capture_terrain.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "surface_batch/batch_texts.h"
#include "synthesis/synth_args.h"

namespace om::surface_batch {

Result<std::string, std::string> exact_batches_entry(const ExactBatchesInput& in) {
  synthesis::SynthArgsInput args;
  args.geometries_json = in.geometries_json;
  args.mode = in.mode;
  args.grid_size = in.grid_size;
  args.offset = in.offset;
  // The exact per-job cap travels separately as in.max_sensors_per_job; this field takes the fixed
  // MAX_SENSORS_PER_JOB.
  args.max_sensors = MAX_SENSORS_PER_JOB;
  args.partial_cells = in.partial_cells;
  args.min_coverage = in.min_coverage;
  args.emit_cell_tris = false;
  args.mesh_cleaning = in.mesh_cleaning;
  auto parsed = synthesis::parse_synth_args(args);
  if (!parsed) return fail(std::move(parsed).error());

  std::optional<json::Document> ground_document;
  if (in.ground_geometry_json) {
    auto ground = json::parse(*in.ground_geometry_json);
    if (!ground) return fail(ground.error().message());
    ground_document.emplace(std::move(ground).value());
  }
  // A ground value that is not an object has no members, hence no terrain.
  std::optional<json::Value> ground_value;
  if (ground_document && ground_document->root().is_object()) ground_value = ground_document->root();
  auto terrain_mesh = capture::ground_geometry_terrain(ground_value);
  if (!terrain_mesh) return fail(std::move(terrain_mesh).error());
  std::optional<terrain::TerrainSampler> sampler;
  if (const auto& mesh = terrain_mesh.value()) {
    // A terrain mesh with no coordinates or no indices is refused before any sampler is tried, and
    // a sampler that cannot be built gives the same text.
    if (mesh->coordinates.empty() || mesh->indices.empty()) return fail(batch_text(BatchText::MalformedTerrain));
    sampler = terrain::build_terrain_sampler(mesh->coordinates, mesh->indices);
    if (!sampler) return fail(batch_text(BatchText::MalformedTerrain));
  }

  // The plan borrows the sampler by pointer, so `sampler` stays in this scope until the plan
  // returns. With no terrain mesh the pointer is null.
  auto plan = plan_exact_batches(parsed.value().entries, parsed.value().params, sampler ? &*sampler : nullptr,
                                 in.auto_align, in.work_budget, in.max_sensors_per_job);
  if (!plan) return fail(plan.error().message());
  return exact_batch_records(plan.value());
}

// Example: one batch with ids "a" and "b" counting 12 sensors gives
// [{"building_ids":["a","b"],"sensor_count":12}]; no batches give [].
std::string exact_batch_records(std::span<const ExactSurfaceBatch> batches) {
  std::string out = "[";
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (b) out.push_back(',');
    out += "{\"building_ids\":[";
    for (std::size_t i = 0; i < batches[b].building_ids.size(); ++i) {
      if (i) out.push_back(',');
      json::append_json_string(out, batches[b].building_ids[i]);
    }
    out += "],\"sensor_count\":";
    out += std::to_string(batches[b].sensor_count);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

// Passes the cap through exact_batch_policy as a present value, so the host gets the same refusal
// text that planning would give.
Status<std::string> check_max_sensors_per_job(double max_sensors_per_job) {
  auto policy = exact_batch_policy(max_sensors_per_job);
  if (!policy) return fail(policy.error().message());
  return Ok{};
}

}  // namespace om::surface_batch
