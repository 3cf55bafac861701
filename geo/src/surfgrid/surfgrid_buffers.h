#pragma once
// A synthesis result turned into flat owned columns ready for the host, plus the identity of the
// layout it produced. The grid frame type belongs to surface synthesis; these records only move
// frames, so they take it as a parameter.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "errors/surface_errors.h"
#include "hash/terrain_merge.h"
#include "surfgrid/surfgrid_params.h"

namespace om::surfgrid {

template <class Frame>
struct SurfaceSynthesis {
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<double, 3>> normals;
  std::optional<std::vector<float>> cell_area;
  std::optional<std::vector<std::vector<float>>> cell_tris;
  std::vector<Frame> frames;
  std::vector<std::string> entity_hashes;
  std::vector<std::string> warnings;
  std::uint64_t culled_below_terrain = 0;
};

template <class Frame>
struct SurfgridBuffers {
  std::vector<double> points;
  std::vector<double> normals;
  std::vector<Frame> frames;
  std::vector<std::string> entity_hashes;
  std::string sensor_layout_hash;
  std::vector<std::string> warnings;
  std::optional<std::vector<float>> cell_area;
  std::optional<std::vector<float>> cell_tris;
  std::optional<std::vector<std::uint32_t>> cell_tris_offsets;
  std::uint64_t culled_below_terrain = 0;
};

// The terrain term of the layout hash: the entity mesh hash of the one terrain mesh synthesis
// culled against, or none.
Result<std::optional<std::string>, SurfgridError> optional_terrain_hash(
    const std::optional<hash::TerrainEntry>& terrain);

// The layout hash of exactly what was produced.
Result<std::string, SurfgridError> synthesis_layout_hash(const std::vector<std::string>& entity_hashes,
                                                         const std::optional<hash::TerrainEntry>& terrain,
                                                         const SurfgridParams& params);

struct FlatCellTris {
  std::vector<float> scalars;
  std::vector<std::uint32_t> offsets;  // one per sensor list plus one, from 0
};
// Per-sensor triangle lists (9 scalars a triangle) concatenated in sensor order.
Result<FlatCellTris, SurfgridError> flatten_cell_tris(const std::vector<std::vector<float>>& lists);

std::vector<double> flatten_triples(const std::vector<std::array<double, 3>>& triples);

// Consumes the synthesis record: on success it moves into the buffers, on failure it is dropped.
template <class Frame>
Result<SurfgridBuffers<Frame>, SurfgridError> build_surfgrid_buffers(
    SurfaceSynthesis<Frame> synthesis, const SurfgridParams& params,
    const std::optional<hash::TerrainEntry>& terrain) {
  auto layout = synthesis_layout_hash(synthesis.entity_hashes, terrain, params);
  if (!layout) return fail(std::move(layout).error());
  SurfgridBuffers<Frame> out;
  out.sensor_layout_hash = std::move(layout).value();
  out.points = flatten_triples(synthesis.points);
  out.normals = flatten_triples(synthesis.normals);
  if (synthesis.cell_tris) {
    auto flat = flatten_cell_tris(*synthesis.cell_tris);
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

}  // namespace om::surfgrid
