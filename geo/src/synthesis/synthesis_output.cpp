#include "synthesis/synthesis_output.h"

#include <utility>

#include "hash/surfgrid_identity.h"
#include "json/compact_writer.h"
#include "synthesis/scene.h"

namespace om::synthesis {
namespace {

void triples(json::CompactStream& w, const std::vector<std::array<double, 3>>& values) {
  w.begin_array();
  for (const auto& t : values) {
    w.begin_array();
    for (const double x : t) w.f64(x);
    w.end_array();
  }
  w.end_array();
}

void triple(json::CompactStream& w, const std::array<double, 3>& t) {
  w.begin_array();
  for (const double x : t) w.f64(x);
  w.end_array();
}

void floats(json::CompactStream& w, const std::vector<float>& values) {
  w.begin_array();
  for (const float x : values) w.f64(static_cast<double>(x));
  w.end_array();
}

}  // namespace

std::string legacy_synthesis_json(const ShapedSynthesis& s, bool report_culled) {
  std::string out;
  // About 60 bytes a sensor for points and normals, more with areas, triangles and cells.
  out.reserve(128 + 96 * s.points.size());
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  w.key("points");
  triples(w, s.points);
  w.key("normals");
  triples(w, s.normals);
  w.key("cell_area");
  if (s.cell_area) floats(w, *s.cell_area);
  else w.null();
  w.key("cell_tris");
  if (s.cell_tris) {
    w.begin_array();
    for (const auto& list : *s.cell_tris) floats(w, list);
    w.end_array();
  } else {
    w.null();
  }
  w.key("frames");
  w.begin_array();
  for (const SurfaceFrame& f : s.frames) {
    w.begin_object();
    w.key("key");
    w.string(f.key);
    w.key("origin");
    triple(w, f.origin);
    w.key("u_axis");
    triple(w, f.u_axis);
    w.key("v_axis");
    triple(w, f.v_axis);
    w.key("grid_size");
    w.f64(f.grid_size);
    w.key("nu");
    w.u64(f.nu);
    w.key("nv");
    w.u64(f.nv);
    w.key("cells");
    w.begin_array();
    for (const std::uint32_t c : f.cells) {
      if (c == kNoSensor) w.null();
      else w.u64(c);
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("warnings");
  w.begin_array();
  for (const std::string& t : s.warnings) w.string(t);
  w.end_array();
  if (report_culled) {
    w.key("culled_below_terrain");
    w.u64(s.culled_below_terrain);
  }
  w.key("entity_hashes");
  w.begin_array();
  for (const std::string& h : s.entity_hashes) w.string(h);
  w.end_array();
  w.end_object();
  return out;
}

Result<SurfgridOutput, SurfgridError> surfgrid_output(ShapedSynthesis synthesis,
                                                      const surfgrid::SurfgridParams& params,
                                                      const std::optional<surfgrid::TerrainEntry>& terrain,
                                                      bool report_culled, bool return_buffers) {
  if (!return_buffers) {
    SurfgridOutput out = LegacyJson{legacy_synthesis_json(synthesis, report_culled)};
    return out;
  }
  auto buffers = hash::build_surfgrid_buffers(std::move(synthesis), params, terrain);
  if (!buffers) return fail(std::move(buffers).error());
  SurfgridOutput out = std::move(buffers).value();
  return out;
}

Result<SurfgridOutput, std::string> synthesize_surfaces_output(const SynthArgsInput& in, bool return_buffers) {
  auto args = parse_synth_args(in);
  if (!args) return fail(std::move(args).error());
  const surfgrid::SurfgridParams& params = args.value().params;
  if (auto g = check_grid_size(params.grid_size); !g) return fail(g.error().message());
  auto synthesis = surfgrid_synthesize(args.value().entries, params);
  if (!synthesis) return fail(synthesis.error().message());
  auto out = surfgrid_output(std::move(synthesis).value(), params, std::nullopt, false, return_buffers);
  if (!out) return fail(out.error().message());
  return std::move(out).value();
}

}  // namespace om::synthesis
