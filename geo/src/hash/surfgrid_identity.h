#pragma once
// The identity of a synthesis layout and the builder of its host buffers: the terrain term, the
// sensor layout hash of exactly the sensors produced, and the synthesis record moved into flat
// columns beside that hash.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "errors/surface_errors.h"
#include "surfgrid/surfgrid_buffers.h"
#include "surfgrid/surfgrid_params.h"
#include "surfgrid/terrain_entry.h"

namespace om::hash {

// The terrain term of the layout hash: the entity mesh hash of the one terrain mesh synthesis
// culled against, or none.
Result<std::optional<std::string>, SurfgridError> optional_terrain_hash(
    const std::optional<surfgrid::TerrainEntry>& terrain);

// The layout hash of exactly what was produced.
Result<std::string, SurfgridError> synthesis_layout_hash(
    const std::vector<std::string>& entity_hashes,
    const std::optional<surfgrid::TerrainEntry>& terrain, const surfgrid::SurfgridParams& params);

// Consumes the synthesis record: on success it moves into the buffers, on failure it is dropped.
template <class Frame>
Result<surfgrid::SurfgridBuffers<Frame>, SurfgridError> build_surfgrid_buffers(
    surfgrid::SurfaceSynthesis<Frame> synthesis, const surfgrid::SurfgridParams& params,
    const std::optional<surfgrid::TerrainEntry>& terrain) {
  auto layout = synthesis_layout_hash(synthesis.entity_hashes, terrain, params);
  if (!layout) return fail(std::move(layout).error());
  surfgrid::SurfgridBuffers<Frame> out;
  out.sensor_layout_hash = std::move(layout).value();
  out.points = surfgrid::flatten_triples(synthesis.points);
  out.normals = surfgrid::flatten_triples(synthesis.normals);
  if (synthesis.cell_tris) {
    auto flat = surfgrid::flatten_cell_tris(*synthesis.cell_tris);
    if (!flat) return fail(std::move(flat).error());
    out.cell_tris = std::move(flat.value().scalars);
    out.cell_tris_offsets = std::move(flat.value().offsets);
  }
  out.frames = std::move(synthesis.frames);
  out.entity_hashes = std::move(synthesis.entity_hashes);
  out.warnings = std::move(synthesis.warnings);
  out.cell_area = std::move(synthesis.cell_area);
  out.culled_below_terrain = synthesis.culled_below_terrain;
  return out;
}

}  // namespace om::hash
