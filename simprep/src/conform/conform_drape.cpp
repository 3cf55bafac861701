/*
 * Reads a JSON object of solid meshes and a terrain mesh given as two flat lists. It then either
 * drapes the solids and sensor points onto that terrain and writes the moved geometry as canonical
 * compact JSON, or, without moving anything, lists which solids and points lie outside the seating
 * band. Both entries first pass through read_inputs, which judges the option ranges, then the
 * solids document, then the terrain, so the first refusal follows that order. Only conform_scene
 * then parses the mode and edge-rule words. Solids keep document order, and scene.ids and
 * scene.solids stay index-aligned throughout.
 */
#include "conform/conform_drape.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/message.h"
#include "json/compact_writer.h"
#include "json/json_record.h"
#include "json/object_members.h"
#include "text/number_text.h"
#include "wire/wire_mesh.h"

namespace om::conform {
namespace {

// Skirt depth is judged before epsilon, so a request wrong in both is refused for its skirt depth.
Status<ConformError> check_options(const SceneArgs& args) {
  // A NaN passes both: neither is below zero nor at or below zero.
  if (args.skirt_depth_m < 0.0) return fail(ConformError::skirt_depth(args.skirt_depth_m));
  if (args.epsilon_m <= 0.0) return fail(ConformError::epsilon(args.epsilon_m));
  return Ok{};
}

// The object's members as generic values, keys unique, then nothing but whitespace.
bool read_members(json::RecordReader& r, std::vector<std::string>& ids,
                  std::vector<json::OwnedValue>& values) {
  // Keys and values land in two parallel vectors, one slot per member. A false from the member
  // callback stops the walk, and the error stays in `r` for the caller to take.
  return json::read_object_members(
      r, kSolidsExpected,
      [](const std::string& key) -> std::optional<std::string> {
        return format_message(kDuplicateSolidId, {std::string_view(key)});
      },
      [&](std::string& key) {
        json::OwnedValue v;
        if (!r.read_generic(v)) return false;
        ids.push_back(std::move(key));
        values.push_back(std::move(v));
        return true;
      });
}

// The solids and the sampler are read together so that both public entries share one validation
// path.
struct Inputs {
  SceneSolids scene;
  terrain::TerrainSampler sampler;
};

// Each step returns at its first failure, so a bad terrain is never reported while the options or
// the solids are also wrong.
Result<Inputs, ConformError> read_inputs(const SceneArgs& args) {
  if (auto ok = check_options(args); !ok.ok()) return fail(std::move(ok).error());
  auto solids = read_solids(args.solids_json);
  if (!solids.ok()) return fail(std::move(solids).error());
  // The sampler views the terrain lists held by `args`, so those lists must outlive every use of
  // the returned Inputs.
  auto sampler = read_conform_terrain(args.terrain_coordinates, args.terrain_indices);
  if (!sampler.ok()) return fail(std::move(sampler).error());
  return Inputs{std::move(solids).value(), std::move(sampler).value()};
}

// Writes the keys in a fixed order, so equal reports always produce equal text.
void write_report(const terrain::DrapeReport& r, json::CompactStream& out) {
  out.begin_object();
  out.key("seated");
  out.u64(r.seated);
  out.key("passthrough");
  out.u64(r.passthrough);
  out.key("skipped_off_terrain");
  out.u64(r.skipped_off_terrain);
  out.key("skipped_non_finite");
  out.u64(r.skipped_non_finite);
  out.key("max_lift_m");
  out.f64(r.max_lift_m);
  out.end_object();
}

// A missing terrain height writes null for both terrain_z and residual_m.
void write_entry(std::size_t index, std::string_view kind, double base_z, std::optional<double> terrain_z,
                 std::optional<double> residual, json::CompactStream& out) {
  out.begin_object();
  out.key("index");
  out.u64(index);
  out.key("kind");
  out.string(kind);
  out.key("base_z");
  out.f64(base_z);
  out.key("terrain_z");
  terrain_z ? out.f64(*terrain_z) : out.null();
  out.key("residual_m");
  residual ? out.f64(*residual) : out.null();
  out.end_object();
}

// The lowest z of a solid's vertices, as the drape takes it.
double lowest_z(const std::vector<double>& v) {
  // Needs at least one vertex, which the caller checks; z is seeded from the first vertex and then
  // read from every third element starting at index 5. Example: {0,0,4, 1,1,2} starts at 4, reads
  // index 5 and returns 2.
  double z = v[2];
  for (std::size_t i = 5; i < v.size(); i += 3) z = std::min(z, v[i]);
  return z;
}

}  // namespace

// The size limit is checked before parsing, and no mesh is converted until the whole object has
// been read, so a malformed document is reported ahead of any bad mesh.
Result<SceneSolids, ConformError> read_solids(std::string_view solids_json) {
  std::vector<std::string> ids;
  std::vector<json::OwnedValue> values;
  if (solids_json.size() > json::kMaxDocumentBytes) {
    // No reading has happened yet, so the refusal carries no position.
    return fail(ConformError::solids(json::JsonError::without_position(json::JsonErrorCode::DocumentTooLarge).message()));
  }
  json::RecordReader r(solids_json, json::kDefaultMaxDepth);
  if (!read_members(r, ids, values)) return fail(ConformError::solids(r.take_error().message()));
  SceneSolids scene;
  scene.solids.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto mesh = wire::read_mesh_json(values[i].value());
    if (!mesh.ok()) return fail(ConformError::solid_mesh(ids[i], std::move(mesh).error()));
    const wire::WireMesh& m = mesh.value();
    terrain::DrapeSolid solid;
    solid.vertices.reserve(3 * m.positions.size());
    // Positions are flattened to x,y,z triples and triangles to one flat index list.
    for (const auto& p : m.positions) solid.vertices.insert(solid.vertices.end(), p.begin(), p.end());
    solid.triangles.reserve(3 * m.triangles.size());
    for (const auto& t : m.triangles) solid.triangles.insert(solid.triangles.end(), t.begin(), t.end());
    scene.solids.push_back(std::move(solid));
    // Each generic value is reset as soon as its mesh has been built.
    values[i] = {};
  }
  scene.ids = std::move(ids);
  return scene;
}

Result<terrain::TerrainSampler, ConformError> read_conform_terrain(std::span<const double> coordinates,
                                                                   std::span<const std::uint32_t> indices) {
  // Both an empty list and a mesh that does not build produce the same terrain refusal.
  if (coordinates.empty() || indices.empty()) return fail(ConformError::terrain());
  std::optional<terrain::TerrainSampler> sampler = terrain::build_terrain_sampler(coordinates, indices);
  if (!sampler) return fail(ConformError::terrain());
  return std::move(*sampler);
}

Result<std::string, ConformError> conform_scene(const SceneArgs& args, std::string_view mode,
                                                std::string_view edge_rule) {
  // The solids and the terrain are judged before the mode and edge-rule words, so a bad word is
  // reported only when the inputs are valid.
  auto inputs = read_inputs(args);
  if (!inputs.ok()) return fail(std::move(inputs).error());
  terrain::DrapeOptions options;
  options.skirt_depth_m = args.skirt_depth_m;
  options.epsilon_m = args.epsilon_m;
  auto m = terrain::kDrapeModes.parse(mode);
  if (!m.ok()) return fail(ConformError::word(std::move(m).error()));
  auto e = terrain::kEdgeRules.parse(edge_rule);
  if (!e.ok()) return fail(ConformError::word(std::move(e).error()));
  options.mode = m.value();
  options.edge_rule = e.value();
  options.base_follows_terrain = false;  // the host's solids stay rigid

  const Inputs& in = inputs.value();
  std::vector<double> points;
  // The sensor points are flattened into x,y,z triples for the drape.
  points.reserve(3 * args.sensor_points.size());
  for (const auto& p : args.sensor_points) points.insert(points.end(), p.begin(), p.end());
  const terrain::DrapeResult result = terrain::drape_solids(in.scene.solids, points, in.sampler, options);

  std::string text;
  json::CompactStream out(text, text::FloatLayout::Canonical);
  out.begin_object();
  out.key("solids");
  out.begin_object();
  // Relies on the drape returning its solids in input order, at most one per id, because each
  // result is keyed by scene.ids[i].
  for (std::size_t i = 0; i < result.solids.size(); ++i) {
    out.key(in.scene.ids[i]);
    out.begin_object();
    out.key("coordinates");
    out.begin_array();
    for (const double v : result.solids[i].vertices) out.f64(v);
    out.end_array();
    out.key("indices");
    out.begin_array();
    for (const std::uint32_t t : result.solids[i].triangles) out.u64(t);
    out.end_array();
    out.end_object();
  }
  out.end_object();
  out.key("sensor_points");
  out.begin_array();
  // Only complete triples are written, and a trailing partial triple is dropped. Example: 7 values
  // give two points.
  for (std::size_t i = 0; i + 2 < result.points.size(); i += 3) {
    out.begin_array();
    out.f64(result.points[i]);
    out.f64(result.points[i + 1]);
    out.f64(result.points[i + 2]);
    out.end_array();
  }
  out.end_array();
  out.key("report");
  write_report(result.report, out);
  out.end_object();
  return text;
}

// Judges solids first, then sensor points, and writes only those outside their band. A solid's
// band is [t - s - e, t + e], where t is the lowest terrain height under any of its vertices.
// Example: t=10, s=0.5, e=1 accepts a base in [8.5, 11], while a base of 12 is written with
// residual 12 - 9.5 = 2.5.
Result<std::string, ConformError> validate_scene_alignment(const SceneArgs& args) {
  auto inputs = read_inputs(args);
  if (!inputs.ok()) return fail(std::move(inputs).error());
  const Inputs& in = inputs.value();
  const double s = args.skirt_depth_m;
  const double e = args.epsilon_m;
  std::string text;
  json::CompactStream out(text, text::FloatLayout::Canonical);
  out.begin_array();
  for (std::size_t i = 0; i < in.scene.solids.size(); ++i) {
    const std::vector<double>& v = in.scene.solids[i].vertices;
    // A solid with no complete vertex is skipped silently, since lowest_z reads v[2].
    if (v.size() < 3) continue;
    const double base = lowest_z(v);
    std::optional<double> ground;
    // Vertices with no terrain under them are ignored, and the minimum height over the rest
    // becomes t.
    for (std::size_t k = 0; k + 2 < v.size(); k += 3) {
      const auto h = terrain::sample_terrain_height(in.sampler, v[k], v[k + 1]);
      if (h && (!ground || *h < *ground)) ground = h;
    }
    // A solid with no vertex over the terrain is still listed, with null height and residual.
    if (!ground) {
      write_entry(i, "building", base, std::nullopt, std::nullopt, out);
      continue;
    }
    const double t = *ground;
    if (t - s - e <= base && base <= t + e) continue;
    write_entry(i, "building", base, t, base - (t - s), out);
  }
  // Sensor indices restart at zero. A point is listed when its height differs from the terrain by
  // more than epsilon, and the skirt depth plays no part. Example: z=5, h=3.5, e=1 gives a
  // residual of 1.5, which is listed.
  for (std::size_t i = 0; i < args.sensor_points.size(); ++i) {
    const auto& p = args.sensor_points[i];
    const auto h = terrain::sample_terrain_height(in.sampler, p[0], p[1]);
    if (!h) {
      write_entry(i, "sensor_point", p[2], std::nullopt, std::nullopt, out);
      continue;
    }
    const double residual = p[2] - *h;
    if (std::abs(residual) > e) write_entry(i, "sensor_point", p[2], *h, residual, out);
  }
  out.end_array();
  return text;
}

}  // namespace om::conform
