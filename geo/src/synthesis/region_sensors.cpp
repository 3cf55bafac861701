/*
 * Turns one framed region into its sensors. The region's triangles are projected, capacities are
 * guessed from their area, and walk_region drives a SensorSink. The sink appends one cell-map
 * entry per cell, and a point, normal, coverage and clipped triangles per kept cell. Regions
 * without a frame, or without any kept sensor, yield no sensors, but the cull count is still
 * returned.
 */
#include "synthesis/region_sensors.h"

#include <algorithm>
#include <cmath>

namespace om::synthesis {
namespace {

// Records every kept cell as a sensor of the region.
class SensorSink {
 public:
  SensorSink(RegionSensors& out, const RegionFrame& frame, bool clipping, bool emit_tris)
      : out_(out), frame_(frame), clipping_(clipping), emit_tris_(emit_tris) {}

  bool wants_cell_tris() const { return emit_tris_; }
  void origin(const std::array<double, 3>& p) { out_.origin = p; }
  void keep(std::uint64_t, const std::array<double, 3>& point, double coverage,
            std::span<const float> cell_tris) {
    // The cell-map entry is the sensor's index, taken before the point is appended.
    out_.cell_map.push_back(static_cast<std::uint32_t>(out_.points.size()));
    out_.points.push_back(point);
    out_.normals.push_back(frame_.normal);
    if (clipping_) out_.cell_area.push_back(static_cast<float>(coverage));
    if (emit_tris_) {
      out_.cell_tris.insert(out_.cell_tris.end(), cell_tris.begin(), cell_tris.end());
      // Counts float values, not triangles, clamped to fit 32 bits.
      out_.cell_tri_counts.push_back(static_cast<std::uint32_t>(
          std::min<std::size_t>(cell_tris.size(), std::numeric_limits<std::uint32_t>::max())));
    }
  }
  void miss(std::uint64_t) { out_.cell_map.push_back(kNoSensor); }
  void cull(std::uint64_t) {
    out_.cell_map.push_back(kNoSensor);
    ++culled_;
  }
  std::uint64_t culled() const { return culled_; }

 private:
  RegionSensors& out_;
  const RegionFrame& frame_;
  bool clipping_;
  bool emit_tris_;
  std::uint64_t culled_ = 0;
};

}  // namespace

RegionBuild build_region_sensors(const WalkContext& ctx, std::span<const std::size_t> region,
                                 const std::optional<RegionFrame>& frame) {
  RegionBuild out;
  if (!frame) return out;
  const surfgrid::SurfgridParams& params = *ctx.params;
  const bool clipping = params.partial_cells;
  const bool emit_tris = clipping && params.emit_cell_tris;
  const std::vector<FrameTriangle> tris = project_region(ctx.vertices, ctx.triangles, region, *frame);

  RegionSensors sensors;
  // nu and nv are each at most 2^32 - 1, so their product fits in 64 bits.
  const std::uint64_t cells = std::uint64_t{frame->nu} * frame->nv;
  double area = -0.0;
  for (const FrameTriangle& t : tris) {
    area += std::abs((t.ub - t.ua) * (t.vc - t.va) - (t.vb - t.va) * (t.uc - t.ua)) * 0.5;
  }
  // Roughly the cells the region covers plus a border: only speed depends on it.
  const double g = ctx.grid_size;
  const double covered = std::ceil(area / (g * g));
  const std::uint64_t border = 2 * (std::uint64_t{frame->nu} + frame->nv);
  const std::uint64_t guess =
      covered < 1.8e19 && covered >= 0 ? border + static_cast<std::uint64_t>(covered) : cells;
  const std::size_t per_sensor = static_cast<std::size_t>(std::min(cells, guess));
  // The walk adds exactly one cell-map entry per cell, so this reserve is exact.
  sensors.cell_map.reserve(static_cast<std::size_t>(cells));
  sensors.points.reserve(per_sensor);
  sensors.normals.reserve(per_sensor);
  if (clipping) sensors.cell_area.reserve(per_sensor);
  if (emit_tris) {
    sensors.cell_tri_counts.reserve(per_sensor);
    // 18 floats fit a clipped square split into two triangles.
    sensors.cell_tris.reserve(18 * per_sensor);
  }

  SensorSink sink(sensors, *frame, clipping, emit_tris);
  walk_region(ctx, *frame, tris, sink);
  out.culled = sink.culled();
  if (sensors.points.empty()) return out;
  sensors.outline = region_outline(tris, frame->u_min, frame->v_min, g);
  sensors.u_axis = frame->u_axis;
  sensors.v_axis = frame->v_axis;
  sensors.nu = frame->nu;
  sensors.nv = frame->nv;
  out.sensors = std::move(sensors);
  return out;
}

}  // namespace om::synthesis
