#pragma once
// The joined columns of one surface run: one row per surface of every job, the cells of all jobs
// in one value column of its wire dtype, the run's building aggregates, legend bounds and sensor
// count, outlines and cell triangles rebuilt from captures, and the jobs the join could not serve
// from a rebuilt layout. The join fills it; the columns blob writes it. Beside it, the records
// the join, its capture stream and the layout fit hand one another.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "area_surface/area_surface_merge.h"
#include "json/json_record.h"
#include "surface_archive/surface_columns.h"
#include "surface_values/surface_values.h"

namespace om::surface_join {

// The keys of one surface's result object other than the ten header keys, in document order.
struct SurfaceExtra {
  std::uint32_t surface = 0;  // the surface's row
  std::string members_json;   // one compact JSON object
};

// One job as the join takes it: its schedule entry id (the sort key and the name in messages),
// its decoded result and its tile's south-west offset in the area frame.
struct JoinJob {
  std::string entry_id;
  surface_archive::SurfaceResultColumns columns;
  double anchor_x = 0.0, anchor_y = 0.0;
};

// A job's root text parsed once: an object in document order.
using JobRoot = json::OwnedValue;

// Where the cell-triangle positions of job g (canonical position) go: 9 f32 per triangle, in the
// job's tile frame.
class PositionsSink {
 public:
  virtual void positions(std::uint64_t g, std::span<const float> values) = 0;

 protected:
  ~PositionsSink() = default;
};

// A job the join could not fully serve from a rebuilt layout; `job` is its canonical position.
struct JoinFallback {
  std::uint64_t job = 0;
  std::string reason;
  std::optional<std::string> detail;
  friend bool operator==(const JoinFallback&, const JoinFallback&) = default;
};

// Per cell and per job lists of the joined cell triangles, all in canonical job order.
struct CellTriangleTable {
  std::vector<std::uint32_t> triangles;        // 0, then the running total per cell
  std::vector<std::uint8_t> drawn;             // per cell
  std::vector<std::uint32_t> group_surfaces;   // 0, then the running total per job
  std::vector<std::uint32_t> group_triangles;  // 0, then the running total per job
  std::vector<std::uint8_t> group_engaged;     // per job
  std::vector<double> anchors;                 // x, y per job
};

// What the capture stream hands back to the join.
struct CaptureStreamOutput {
  std::optional<CellTriangleTable> table;
  std::vector<float> outline;                 // 6 per outline triangle
  std::vector<std::uint32_t> outline_offsets;  // empty, or 0 then the running total per surface
};

// One job's triangles: from its server result, from a rebuilt layout, or both.
struct JobTriangleState {
  std::vector<std::uint32_t> cell_triangles;  // per cell
  std::vector<std::uint8_t> drawn;            // per cell
  std::vector<std::uint32_t> outline_counts;  // per surface
  std::vector<float> outline;                 // 6 per outline triangle
};

struct SurfaceJoin {
  // Surface r's id is id_text[id_offsets[r], id_offsets[r + 1]) (UTF-8, byte offsets from 0).
  std::string id_text;
  std::vector<std::uint32_t> id_offsets;
  std::vector<std::uint32_t> id_unit_offsets;  // the same boundaries in UTF-16 code units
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
  std::vector<float> outline;                 // 6 per outline triangle
  std::vector<std::uint32_t> outline_offsets;  // surfaces + 1, or empty when none was built
  std::optional<CellTriangleTable> triangles;
  std::vector<JoinFallback> fallbacks;        // by canonical job
  std::vector<std::uint64_t> job_order;       // argument index of each canonical job

  std::size_t surface_count() const { return nu.size(); }
};

}  // namespace om::surface_join
