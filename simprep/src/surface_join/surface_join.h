#pragma once
// The joined columns of one surface run: one row per surface of every job, the cells of all jobs
// in one value column of its wire dtype, the run's building aggregates, legend bounds and sensor
// count. The join fills it; the columns blob writes it. Only the fields the blob reads are
// declared so far: the join adds its own (id unit offsets, outlines, the cell triangle table,
// fallbacks, the job order) when it lands.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "area_surface/area_surface_merge.h"
#include "surface_values/surface_values.h"

namespace om::surface_join {

// The keys of one surface's result object other than the ten header keys, in document order.
struct SurfaceExtra {
  std::uint32_t surface = 0;  // the surface's row
  std::string members_json;   // one compact JSON object
};

struct SurfaceJoin {
  // Surface r's id is id_text[id_offsets[r], id_offsets[r + 1]) (UTF-8, byte offsets from 0).
  std::string id_text;
  std::vector<std::uint32_t> id_offsets;
  std::vector<double> origin, u_axis, v_axis;      // 3 per surface
  std::vector<double> grid_size, area, mean, peak;  // 1 per surface
  std::vector<std::uint32_t> nu, nv;                // the surface count is nu.size()
  std::vector<std::uint32_t> cell_offsets;          // surfaces + 1, from 0
  SurfaceValues values = F64Values{};
  std::vector<float> cell_area;                // one per cell when some state is 2, else empty
  std::vector<std::uint8_t> cell_area_state;   // 0 absent, 1 null, 2 array
  std::vector<SurfaceExtra> extras;            // in row order
  area_surface::AggregateAccumulator aggregates;
  double min_legend = 0.0, max_legend = 0.0;
  std::uint64_t sensor_count = 0;  // saturating

  std::size_t surface_count() const { return nu.size(); }
};

}  // namespace om::surface_join
