/*
 * Parses the text arguments of a synthesis into SynthArgs. The geometries JSON object's members
 * become the entries in document order. Surface mode, sensor cap, mesh cleaning and surfgrid
 * version are checked. Grid size and offset are copied unchecked; check_grid_size and check_offset
 * refuse them separately.
 */
#include "synthesis/synth_args.h"

#include <cmath>
#include <utility>

#include "synthesis/synthesis_text.h"

namespace om::synthesis {

Result<SynthArgs, std::string> parse_synth_args(const SynthArgsInput& in) {
  auto document = json::read_typed<json::OwnedObject>(in.geometries_json);
  if (!document) return fail(document.error().message());
  SynthArgs out;
  out.document = std::move(document).value();
  const json::Value root = out.document.value();
  out.entries.reserve(root.size());
  // Entries are read from out.document after the move, so they come from the document the result
  // keeps.
  for (const json::Member m : root.members()) out.entries.push_back({m.key, m.value});

  auto mode = surfgrid::parse_surface_mode(in.mode);
  if (!mode) return fail(mode.error().message());
  auto max_sensors = surfgrid::check_max_sensors(in.max_sensors);
  if (!max_sensors) return fail(max_sensors.error().message());
  surfgrid::MeshCleaning cleaning = surfgrid::MeshCleaning::Auto;
  // Without a cleaning value the mode stays Auto.
  if (in.mesh_cleaning) {
    auto parsed = surfgrid::parse_mesh_cleaning(*in.mesh_cleaning);
    if (!parsed) return fail(SurfgridError::message_of(std::move(parsed).error()).message());
    cleaning = parsed.value();
  }
  // A missing version defaults to SURFGRID_VERSION and is still checked.
  auto version = surfgrid::check_surfgrid_version(in.surfgrid_version.value_or(surfgrid::SURFGRID_VERSION));
  if (!version) return fail(version.error().message());

  surfgrid::SurfgridParams& p = out.params;
  p.mode = mode.value();
  p.grid_size = in.grid_size;
  p.offset = in.offset;
  p.max_sensors = max_sensors.value();
  p.partial_cells = in.partial_cells;
  p.min_coverage = in.min_coverage;
  p.emit_cell_tris = in.emit_cell_tris;
  p.mesh_cleaning = cleaning;
  p.surfgrid_version = version.value();
  return out;
}

Status<SurfgridError> check_grid_size(double grid_size) {
  // Written negated so that NaN fails too; 0, negatives and infinities are refused.
  if (!(std::isfinite(grid_size) && grid_size > 0)) {
    return fail(synthesis_refusal(SynthesisText::GridSize));
  }
  return Ok{};
}

Status<SurfgridError> check_offset(double offset) {
  // Any finite offset passes, including 0 and negatives.
  if (!std::isfinite(offset)) return fail(synthesis_refusal(SynthesisText::Offset));
  return Ok{};
}

}  // namespace om::synthesis
