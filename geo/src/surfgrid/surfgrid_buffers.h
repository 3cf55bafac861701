#pragma once
// The records of a synthesis result turned into flat owned columns ready for the host, and the
// flattening of its columns. The layout identity and the builder that fills these records are
// hashes (hash/surfgrid_identity.h). The grid frame type belongs to surface synthesis; these
// records only move frames, so they take it as a parameter.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "errors/surface_errors.h"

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

struct FlatCellTris {
  std::vector<float> scalars;
  std::vector<std::uint32_t> offsets;  // one per sensor list plus one, from 0
};
// One sensor's scalar count added to running offsets that start at {0}: refused when it is not
// whole triangles (9 scalars each) or when the total passes 2^32 - 1.
Status<SurfgridError> push_cell_tris_offset(std::vector<std::uint32_t>& offsets, std::uint64_t& total,
                                            std::uint64_t count);
// Per-sensor triangle lists (9 scalars a triangle) concatenated in sensor order.
Result<FlatCellTris, SurfgridError> flatten_cell_tris(const std::vector<std::vector<float>>& lists);

std::vector<double> flatten_triples(const std::vector<std::array<double, 3>>& triples);

}  // namespace om::surfgrid
