#pragma once
// The synthesis arguments every entry of sensor synthesis and counting reads: the geometries map
// and the parameter record, checked in one fixed order so that every entry refuses alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "json/json_record.h"
#include "surfgrid/surfgrid_params.h"

namespace om::synthesis {

// One entry of the geometries map: the entity key and its (unread) mesh value.
struct GeometryEntry {
  std::string_view key;
  json::Value value;
};

// Borrows the geometries text: keep it alive as long as the entries are read.
struct SynthArgs {
  json::OwnedObject document;
  std::vector<GeometryEntry> entries;  // document order; a repeated key once, with its later value
  surfgrid::SurfgridParams params;
};

struct SynthArgsInput {
  std::string_view geometries_json;
  std::string_view mode;
  double grid_size = 0;
  double offset = 0;
  std::uint64_t max_sensors = 0;
  bool partial_cells = true;
  double min_coverage = 0.05;
  bool emit_cell_tris = true;
  std::optional<std::string_view> mesh_cleaning;
  std::optional<std::uint64_t> surfgrid_version;
};

// The JSON text first (so a fixed word is never judged before it), then mode, max_sensors, mesh
// cleaning and version; the first failure's text is the result.
Result<SynthArgs, std::string> parse_synth_args(const SynthArgsInput& in);

// A grid size that bounds the region grids: finite and greater than 0.
Status<SurfgridError> check_grid_size(double grid_size);

// A sensor offset that places the points: finite. Every entry that synthesises or counts from
// arguments asks it right after the grid size, so a count refuses what no synthesis accepts.
Status<SurfgridError> check_offset(double offset);

}  // namespace om::synthesis
