/*
 * Turns a finished synthesis into what the host receives: either the compact legacy JSON text or
 * the buffer record that hash::build_surfgrid_buffers builds. The JSON text is built as a list of
 * string parts. Short fixed texts are merged into the last part by literal. Each array is written
 * in kChunk-element chunks in parallel, one part per chunk. The parts are joined once at the end.
 * The two entry functions parse the arguments, check grid size and offset, synthesise, and hand
 * the result to surfgrid_output; the terrain entry also checks the terrain sampler first and
 * reports the culled count.
 */
#include "synthesis/synthesis_output.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/parallel.h"

#include "hash/surfgrid_identity.h"
#include "json/compact_writer.h"
#include "surfgrid/surfgrid_keys.h"
#include "synthesis/scene.h"
#include "synthesis/sensor_count.h"

namespace om::synthesis {
namespace {

// Arrays are written in chunks of this many elements side by side, each chunk into its own
// text; the chunks are then joined in order, so the text does not depend on the thread count.
constexpr std::size_t kChunk = 4096;

using Parts = std::vector<std::string>;

// Short texts are appended to the last part while it is under 256 characters, so separators and
// member names do not each become a string of their own; joining keeps the order either way.
void literal(Parts& parts, std::string_view text) {
  if (!parts.empty() && parts.back().size() < 256) parts.back() += text;
  else parts.emplace_back(text);
}

// `write(out, i)` writes element i as one JSON value.
template <class Write>
void array_parts(Parts& parts, std::size_t n, const Write& write) {
  literal(parts, "[");
  // Ceiling division: n = 10000 gives 3 chunks (0–4095, 4096–8191, 8192–9999), and n = 0 gives
  // none, so the array is written as "[]".
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  Parts written(chunks);
  parallel_for(ExecutionPolicy::Parallel, chunks, [&](std::size_t c) {
    std::string& out = written[c];
    const std::size_t end = std::min(n, (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < end; ++i) {
      // The test is on the global index, so every chunk but the first starts with a comma and the
      // chunks can be joined with nothing between them.
      if (i) out += ',';
      write(out, i);
    }
  });
  // The chunks are moved in index order, so the joined text is the same as a sequential write.
  for (std::string& w : written) parts.push_back(std::move(w));
  literal(parts, "]");
}

void triple(json::CompactStream& w, const std::array<double, 3>& t) {
  w.begin_array();
  for (const double x : t) w.f64(x);
  w.end_array();
}

void write_triple(std::string& out, const std::array<double, 3>& t) {
  json::CompactStream w(out, text::FloatLayout::Canonical);
  triple(w, t);
}

void write_floats(std::string& out, const std::vector<float>& values) {
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_array();
  // Each float is widened to double before writing, so the canonical layout prints the double
  // value of that float.
  for (const float x : values) w.f64(static_cast<double>(x));
  w.end_array();
}

void write_frame(std::string& out, const SurfaceFrame& f) {
  namespace keys = surfgrid::keys;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  w.key(keys::kKey);
  w.string(f.key);
  w.key(keys::kOrigin);
  triple(w, f.origin);
  w.key(keys::kUAxis);
  triple(w, f.u_axis);
  w.key(keys::kVAxis);
  triple(w, f.v_axis);
  w.key(keys::kGridSize);
  w.f64(f.grid_size);
  w.key(keys::kNu);
  w.u64(f.nu);
  w.key(keys::kNv);
  w.u64(f.nv);
  w.key(keys::kCells);
  w.begin_array();
  for (const std::uint32_t c : f.cells) {
    // Cells without a sensor become JSON null; the others are scene-wide sensor indices.
    if (c == kNoSensor) w.null();
    else w.u64(c);
  }
  w.end_array();
  w.end_object();
}

// String arrays are written sequentially into a single part.
void string_array(Parts& parts, const std::vector<std::string>& texts) {
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_array();
  for (const std::string& t : texts) w.string(t);
  w.end_array();
  parts.push_back(std::move(out));
}

}  // namespace

// Members come in a fixed order: points, normals, cell_area, cell_tris, frames, warnings,
// culled_below_terrain (only when report_culled), and entity_hashes. cell_area and cell_tris are
// written as null when the output switches left them unset.
std::string legacy_synthesis_json(const ShapedSynthesis& s, bool report_culled) {
  Parts parts;
  literal(parts, "{\"points\":");
  array_parts(parts, s.points.size(), [&](std::string& o, std::size_t i) { write_triple(o, s.points[i]); });
  literal(parts, ",\"normals\":");
  array_parts(parts, s.normals.size(), [&](std::string& o, std::size_t i) { write_triple(o, s.normals[i]); });
  literal(parts, ",\"cell_area\":");
  if (s.cell_area) {
    const std::vector<float>& a = *s.cell_area;
    array_parts(parts, a.size(), [&](std::string& o, std::size_t i) {
      // Cell areas are bare numbers, not wrapped in arrays like the triples.
      text::append_double(o, static_cast<double>(a[i]), text::FloatLayout::Canonical);
    });
  } else {
    literal(parts, "null");
  }
  literal(parts, ",\"cell_tris\":");
  if (s.cell_tris) {
    const auto& lists = *s.cell_tris;
    array_parts(parts, lists.size(), [&](std::string& o, std::size_t i) { write_floats(o, lists[i]); });
  } else {
    literal(parts, "null");
  }
  literal(parts, ",\"frames\":");
  array_parts(parts, s.frames.size(), [&](std::string& o, std::size_t i) { write_frame(o, s.frames[i]); });
  literal(parts, ",\"warnings\":");
  string_array(parts, s.warnings);
  if (report_culled) {
    literal(parts, ",\"culled_below_terrain\":");
    std::string count;
    text::append_u64(count, s.culled_below_terrain);
    literal(parts, count);
  }
  literal(parts, ",\"entity_hashes\":");
  string_array(parts, s.entity_hashes);
  literal(parts, "}");

  // The summed size lets the output be reserved once. Each part is released right after it is
  // copied, so peak memory is the output plus the parts not yet copied.
  std::size_t total = 0;
  for (const std::string& p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::string& p : parts) {
    out += p;
    std::string().swap(p);
  }
  return out;
}

Result<SurfgridOutput, SurfgridError> surfgrid_output(ShapedSynthesis synthesis,
                                                      const surfgrid::SurfgridParams& params,
                                                      const std::optional<surfgrid::TerrainEntry>& terrain,
                                                      bool report_culled, bool return_buffers) {
  // The JSON path never reads params or terrain; they only enter the layout hash of the buffers.
  if (!return_buffers) {
    SurfgridOutput out = LegacyJson{legacy_synthesis_json(synthesis, report_culled)};
    return out;
  }
  auto buffers = hash::build_surfgrid_buffers(std::move(synthesis), params, terrain);
  // A buffer-building failure is passed on as its SurfgridError.
  if (!buffers) return fail(std::move(buffers).error());
  SurfgridOutput out = std::move(buffers).value();
  return out;
}

Result<SurfgridOutput, std::string> synthesize_surfaces_output(const SynthArgsInput& in, bool return_buffers) {
  auto args = parse_synth_args(in);
  if (!args) return fail(std::move(args).error());
  const surfgrid::SurfgridParams& params = args.value().params;
  // The grid size is checked before the offset, and both before any mesh is read. The first
  // failure's message becomes the refusal text.
  if (auto g = check_grid_size(params.grid_size); !g) return fail(g.error().message());
  if (auto o = check_offset(params.offset); !o) return fail(o.error().message());
  auto synthesis = surfgrid_synthesize(args.value().entries, params);
  if (!synthesis) return fail(synthesis.error().message());
  auto out = surfgrid_output(std::move(synthesis).value(), params, std::nullopt, false, return_buffers);
  if (!out) return fail(out.error().message());
  return std::move(out).value();
}

Result<SurfgridOutput, std::string> synthesize_surfaces_on_terrain_output(const SynthArgsInput& in,
                                                                          const surfgrid::TerrainEntry& terrain,
                                                                          bool return_buffers) {
  auto args = parse_synth_args(in);
  if (!args) return fail(std::move(args).error());
  const surfgrid::SurfgridParams& params = args.value().params;
  // The terrain is checked before the grid size, so a malformed terrain is refused even when the
  // grid size is also bad. The one sampler is passed by pointer to the whole synthesis.
  auto sampler = checked_terrain_sampler(terrain);
  if (!sampler) return fail(sampler.error().message());
  if (auto g = check_grid_size(params.grid_size); !g) return fail(g.error().message());
  if (auto o = check_offset(params.offset); !o) return fail(o.error().message());
  auto synthesis = surfgrid_synthesize(args.value().entries, params, &sampler.value());
  if (!synthesis) return fail(synthesis.error().message());
  // The culled count is always reported here, and the terrain goes into the layout hash.
  auto out = surfgrid_output(std::move(synthesis).value(), params, terrain, true, return_buffers);
  if (!out) return fail(out.error().message());
  return std::move(out).value();
}

}  // namespace om::synthesis
