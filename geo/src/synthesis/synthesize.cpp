/*
 * Computes the sensor layout of a scene in phases. synthesize_scene checks the version and grid
 * size, then clusters and frames every solid in parallel. It refuses when the summed region grid
 * cells saturate or exceed kSynthesisCellBudget. It then synthesises each building in parallel;
 * synthesize_building doubles that building's grid while its count exceeds max_sensors. The
 * buildings are joined in scene order into flat arrays, with each frame's cell indices shifted by
 * the number of sensors before it. shape_synthesis_output applies the partial_cells and
 * emit_cell_tris switches, and surfgrid_synthesize chains solid collection, scene synthesis and
 * shaping.
 */
#include "synthesis/synthesize.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/parallel.h"
#include "synthesis/synthesis_text.h"

namespace om::synthesis {
namespace {

// Regions of a building are built side by side from this many on.
constexpr std::size_t kParallelRegionsFrom = 16;
constexpr int kMaxDoublings = 6;

// On overflow the sum sticks at the u64 maximum, and every later sum stays there; synthesize_scene
// reads that value as saturation.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<std::uint64_t>::max() : s;
}

}  // namespace

std::uint64_t solid_grid_cells(const SolidRegions& regions) {
  std::uint64_t total = 0;
  for (const auto& frame : regions.frames) {
    // Regions without a frame add no cells.
    if (!frame) continue;
    std::uint64_t cells = 0;
    // A product past 2^64 − 1 saturates; for example, nu_wide = nv_wide = 2^32 gives the maximum.
    if (__builtin_mul_overflow(frame->nu_wide, frame->nv_wide, &cells)) {
      cells = std::numeric_limits<std::uint64_t>::max();
    }
    total = saturating_add(total, cells);
  }
  return total;
}

BuildingSensors build_building_regions(const SceneSolid& solid, const SolidRegions& regions,
                                       double grid_size, const surfgrid::SurfgridParams& params,
                                       const OccluderContext& occluder, const terrain::TerrainSampler* terrain) {
  const WalkContext ctx{solid.vertices, solid.triangles, &params, grid_size, occluder, terrain};
  // Only regions that have a frame entry at the same index are built.
  const std::size_t pairs = std::min(regions.regions.size(), regions.frames.size());
  std::vector<RegionBuild> built(pairs);
  const auto build = [&](std::size_t i) {
    built[i] = build_region_sensors(ctx, regions.regions[i], regions.frames[i]);
  };
  // Regions are built in parallel only from 16 on. Each writes its own slot, so the result order
  // does not depend on threads.
  parallel_for(pairs >= kParallelRegionsFrom ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential,
               pairs, build);
  BuildingSensors out;
  out.grid_size = grid_size;
  // Culled counts are summed from every region, including regions left without sensors. Regions
  // without sensors are dropped, keeping the order of the rest.
  for (RegionBuild& b : built) {
    out.culled += b.culled;
    if (!b.sensors) continue;
    out.sensor_count += b.sensors->points.size();
    out.regions.push_back(std::move(*b.sensors));
  }
  return out;
}

BuildingSynthesis synthesize_building(const SceneSolid& solid, SolidRegions regions, double scene_min_z,
                                      const surfgrid::SurfgridParams& params,
                                      const OccluderContext& occluder, const terrain::TerrainSampler* terrain) {
  const double g0 = params.grid_size;
  double g = g0;
  BuildingSynthesis out;
  out.sensors = build_building_regions(solid, regions, g, params, occluder, terrain);
  int doublings = 0;
  // The loop stops after six doublings even if the count still exceeds max_sensors. Only the
  // frames are redone at the new grid; the clustering from the requested grid is kept.
  while (out.sensors.sensor_count > params.max_sensors && doublings < kMaxDoublings) {
    g *= 2;
    ++doublings;
    regions.frames = frame_region(solid, regions.triangle_normals, regions.regions, scene_min_z, g,
                                  regions.surfgrid_version);
    out.sensors = build_building_regions(solid, regions, g, params, occluder, terrain);
  }
  // The warning carries the requested grid, the final grid and the final count.
  if (doublings > 0) {
    out.warning = synthesis_text(SynthesisText::Coarsened,
                                 {solid.uuid, g0, g, out.sensors.sensor_count, params.max_sensors});
  }
  return out;
}

Result<SceneSynthesis, SurfgridError> synthesize_scene(SurfgridScene scene, const terrain::TerrainSampler* terrain,
                                                       const surfgrid::SurfgridParams& params) {
  // The version is checked before the grid size, which fixes which refusal a call with both wrong
  // receives.
  if (auto v = surfgrid::check_surfgrid_version(params.surfgrid_version); !v) return fail(std::move(v).error());
  if (auto g = check_grid_size(params.grid_size); !g) return fail(std::move(g).error());
  const std::size_t n = scene.solids.size();

  // Every building is clustered and framed before any walk, so that the whole walk is known to be
  // bounded before it starts.
  std::vector<SolidRegions> clustered(n);
  parallel_for(ExecutionPolicy::Parallel, n, [&](std::size_t i) {
    clustered[i] = cluster_planar_regions(scene.solids[i], params.mode, params.surfgrid_version,
                                          scene.scene_min_z, params.grid_size);
  });
  std::uint64_t cells = 0;
  for (const SolidRegions& r : clustered) cells = saturating_add(cells, solid_grid_cells(r));
  // Saturation is tested before the budget, so an overflowed sum gets its own text rather than a
  // budget refusal quoting the maximum.
  if (cells == std::numeric_limits<std::uint64_t>::max()) {
    return fail(synthesis_refusal(SynthesisText::CellsSaturated));
  }
  if (cells > kSynthesisCellBudget) return fail(SurfgridError::work_budget(cells, kSynthesisCellBudget));

  const OccluderContext occluder{scene.solids, scene.occluder.get()};
  std::vector<BuildingSynthesis> buildings(n);
  parallel_for(ExecutionPolicy::Parallel, n, [&](std::size_t i) {
    buildings[i] = synthesize_building(scene.solids[i], std::move(clustered[i]), scene.scene_min_z,
                                       params, occluder, terrain);
  });

  SceneSynthesis out;
  std::size_t sensors = 0, regions = 0;
  for (const BuildingSynthesis& b : buildings) {
    sensors += b.sensors.sensor_count;
    regions += b.sensors.regions.size();
  }
  out.points.reserve(sensors);
  out.normals.reserve(sensors);
  out.cell_area.reserve(sensors);
  out.cell_tris.reserve(regions);
  out.frames.reserve(regions);
  // base is the scene index of the current region's first sensor. For example, if the first region
  // has 10 sensors, its cells keep 0–9 and the next region's cell 3 becomes 13.
  std::uint32_t base = 0;
  std::uint64_t culled = 0;
  for (std::size_t i = 0; i < n; ++i) {
    BuildingSynthesis& b = buildings[i];
    std::size_t position = 0;
    for (RegionSensors& r : b.sensors.regions) {
      out.points.insert(out.points.end(), r.points.begin(), r.points.end());
      out.normals.insert(out.normals.end(), r.normals.begin(), r.normals.end());
      out.cell_area.insert(out.cell_area.end(), r.cell_area.begin(), r.cell_area.end());
      out.cell_tris.push_back({std::move(r.cell_tris), std::move(r.cell_tri_counts)});
      SurfaceFrame f;
      // The key's number counts only this building's regions that kept sensors, starting at 0.
      f.key = scene.solids[i].uuid + "/" + std::to_string(position++);
      f.origin = r.origin;
      f.u_axis = r.u_axis;
      f.v_axis = r.v_axis;
      f.grid_size = b.sensors.grid_size;
      f.nu = r.nu;
      f.nv = r.nv;
      f.cells = std::move(r.cell_map);
      for (std::uint32_t& c : f.cells) {
        if (c != kNoSensor) c += base;
      }
      f.outline = std::move(r.outline);
      out.frames.push_back(std::move(f));
      base += static_cast<std::uint32_t>(r.points.size());
      // Each region's storage, and below each building's, is released once copied, lowering peak
      // memory.
      r = RegionSensors{};
    }
    if (b.warning) out.warnings.push_back(std::move(*b.warning));
    culled += b.sensors.culled;
    b = BuildingSynthesis{};
  }
  out.culled_below_terrain = culled;
  // The culled warning is added only when something was culled; the count fills placeholder {3}.
  if (culled != 0) {
    out.warnings.push_back(synthesis_text(SynthesisText::CulledBelowTerrain, {{}, 0, 0, culled, 0}));
  }
  // The refusal comes only when the whole scene gave no sensor, after joining; the warnings
  // gathered so far are discarded.
  if (out.points.empty()) return fail(synthesis_refusal(SynthesisText::NoSurfaces));
  out.entity_hashes.reserve(n);
  // One entity hash per solid in scene order, moved out of the consumed scene.
  for (SceneSolid& s : scene.solids) out.entity_hashes.push_back(std::move(s.entity_hash));
  return out;
}

ShapedSynthesis shape_synthesis_output(SceneSynthesis synthesis, bool partial_cells, bool emit_cell_tris) {
  ShapedSynthesis out;
  // Each region holds one flat float list plus a count per cell; it is split into one list per
  // cell. For example, counts {6, 12} over 18 floats give lists of 6 and 12. If the counts ask for
  // more floats than exist, the lists are cut at the end of the data.
  if (emit_cell_tris) {
    std::size_t pieces = 0;
    for (const RegionCellTris& r : synthesis.cell_tris) pieces += r.cell_tri_counts.size();
    std::vector<std::vector<float>> lists;
    lists.reserve(pieces);
    for (RegionCellTris& r : synthesis.cell_tris) {
      std::size_t at = 0;
      for (const std::uint32_t count : r.cell_tri_counts) {
        const std::size_t end = std::min(r.cell_tris.size(), at + count);
        lists.emplace_back(r.cell_tris.begin() + static_cast<std::ptrdiff_t>(at),
                           r.cell_tris.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
      }
      r = RegionCellTris{};
    }
    out.cell_tris = std::move(lists);
  }
  // When emit_cell_tris is false, cell_tris stays unset and is written as null in the JSON text.
  synthesis.cell_tris.clear();
  // Without partial_cells, cell_area stays unset and is written as null.
  if (partial_cells) out.cell_area = std::move(synthesis.cell_area);
  out.points = std::move(synthesis.points);
  out.normals = std::move(synthesis.normals);
  out.frames = std::move(synthesis.frames);
  out.entity_hashes = std::move(synthesis.entity_hashes);
  out.warnings = std::move(synthesis.warnings);
  out.culled_below_terrain = synthesis.culled_below_terrain;
  return out;
}

Result<ShapedSynthesis, SurfgridError> surfgrid_synthesize(std::span<const GeometryEntry> entries,
                                                           const surfgrid::SurfgridParams& params,
                                                           const terrain::TerrainSampler* terrain) {
  // Solid collection uses the mesh_cleaning parameter, and its refusal is passed on unchanged.
  auto scene = collect_scene_solids(entries, params.mesh_cleaning);
  if (!scene) return fail(std::move(scene).error());
  auto synthesis = synthesize_scene(std::move(scene).value(), terrain, params);
  if (!synthesis) return fail(std::move(synthesis).error());
  return shape_synthesis_output(std::move(synthesis).value(), params.partial_cells, params.emit_cell_tris);
}

}  // namespace om::synthesis
