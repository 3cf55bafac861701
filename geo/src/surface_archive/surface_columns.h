#pragma once
// The one column form of a surface result, whichever document it came from (a JSON text or an
// OMBF surfaces frame of either schema): per-surface header columns, per-cell columns cut by u32
// offsets, one state byte per surface for each optional member, the root and fields texts, and
// the optional per-cell triangle table. Every later step (the decode dict, the schema 2 writer,
// the columns blob, the surface join) reads only this record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "surface_values/surface_values.h"

namespace om::surface_archive {

// State bytes of `cell_area_state` and `cell_tris_state`.
inline constexpr std::uint8_t kMemberAbsent = 0;
inline constexpr std::uint8_t kMemberNull = 1;
inline constexpr std::uint8_t kMemberList = 2;

// Cell triangles of every cell of every surface: the numbers of cell c are
// values[offsets[c], offsets[c + 1]); mask[c] is 1 where the cell had a list.
struct TriangleTable {
  std::vector<double> values;
  std::vector<std::uint32_t> offsets;  // cells + 1, from 0
  std::vector<std::uint8_t> mask;      // cells
};

struct SurfaceResultColumns {
  std::string root_json;
  std::vector<std::string> ids;
  std::vector<std::array<double, 3>> origin, u_axis, v_axis;  // origin zeros are +0.0
  std::vector<double> grid_size, area, mean, peak;
  std::vector<std::uint32_t> nu, nv;
  std::vector<std::uint32_t> value_offsets = {0};  // surfaces + 1
  SurfaceValues values = F64Values{};
  std::vector<float> cell_area;  // NaN where a cell has no area
  std::vector<std::uint8_t> cell_area_state, cell_tris_state, has_extra_fields;
  std::optional<std::string> fields_json;  // absent for a schema 2 frame
  std::optional<TriangleTable> triangles;

  std::size_t surface_count() const { return ids.size(); }
  std::uint32_t cell_count() const { return value_offsets.back(); }
};

// A valid document of another shape (a grid, other JSON, another frame family): no error.
struct NotSurface {};

using SurfaceRead = std::variant<NotSurface, SurfaceResultColumns>;

// The four strict frame limits; they bind the frame route only.
struct SurfaceReadLimits {
  std::uint64_t max_total_bytes = UINT64_MAX;
  std::uint32_t max_metadata_bytes = UINT32_MAX;
  std::uint64_t max_cells = UINT64_MAX;
  std::uint64_t max_triangle_values = UINT64_MAX;
};

// Totals of cells or triangle numbers stay below 2^32: every offset is a u32.
inline constexpr std::uint64_t kMaxColumnLength = 4294967295u;

// An origin component equal to zero is kept as +0.0.
inline double positive_zero(double x) { return x == 0.0 ? 0.0 : x; }

}  // namespace om::surface_archive
