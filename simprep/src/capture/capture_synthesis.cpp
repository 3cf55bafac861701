/*
 * Runs sensor synthesis over a facade capture that has already been read. prepare_capture_terrain
 * parses the kept ground text once and keeps results and failures alike: a terrain mesh, its hash,
 * an optional seat mesh, and samplers built from them. run_capture_synthesis then checks the
 * arguments and picks the cull and seat samplers. It reads every building mesh, seated onto the
 * terrain when a seat sampler exists, synthesizes, and shapes the answer as a legacy record or as
 * flat buffers with a layout hash. Each failure ends as a CaptureRefused text, and a fixed order
 * of checks decides which refusal wins.
 */
#include "capture/capture_synthesis.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "capture/capture_error.h"
#include "core/parallel.h"
#include "errors/wire_error.h"
#include "hash/layout_hash.h"
#include "hash/surfgrid_identity.h"
#include "json/json_reader.h"
#include "surfgrid/terrain_entry.h"
#include "synthesis/scene.h"
#include "synthesis/synthesize.h"
#include "terrain/drape.h"

namespace om::capture {
namespace {

using MeshRead = std::optional<Result<CaptureMesh, std::string>>;

CaptureAnswer refused(std::string text) { return CaptureRefused{std::move(text)}; }

// Side by side from two meshes on, each result in its own slot.
std::vector<MeshRead> read_meshes(const FacadeCapture& capture, const std::vector<std::size_t>& order) {
  // Each index k writes only its own slot, so the parallel calls never share one. A single mesh is
  // read sequentially.
  std::vector<MeshRead> reads(order.size());
  parallel_for(order.size() >= 2 ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential, order.size(),
               [&](std::size_t k) { reads[k].emplace(read_capture_mesh(capture.geometries[order[k]].second)); });
  return reads;
}

// Ids compared as bytes (a shorter prefix first), the sort stable.
std::vector<std::size_t> id_order(const FacadeCapture& capture) {
  std::vector<std::size_t> order(capture.geometries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Plain byte comparison puts a prefix first: "a" < "ab" < "b".
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::string_view(capture.geometries[a].first) < std::string_view(capture.geometries[b].first);
  });
  return order;
}

// The draped solid is checked again. Any non-finite coordinate, or any corner at or beyond the
// point count, refuses the mesh.
Result<wire::WireMesh, std::string> seated_mesh(const terrain::DrapeSolid& solid) {
  for (const double v : solid.vertices) {
    if (!std::isfinite(v)) return fail(std::string(wire::kNonNumeric));
  }
  // The point count rounds down: 10 values give 3 points. The loops' v + 2 bounds ignore a partial
  // trailing triple.
  const std::uint64_t points = solid.vertices.size() / 3;
  for (const std::uint32_t corner : solid.triangles) {
    if (corner >= points) return fail(WireError::index_out_of_range(corner, points).message());
  }
  wire::WireMesh mesh;
  mesh.positions.reserve(points);
  const auto f32 = [](double x) { return static_cast<double>(static_cast<float>(x)); };
  for (std::size_t v = 0; v + 2 < solid.vertices.size(); v += 3) {
    mesh.positions.push_back({f32(solid.vertices[v]), f32(solid.vertices[v + 1]), f32(solid.vertices[v + 2])});
  }
  mesh.triangles.reserve(solid.triangles.size() / 3);
  for (std::size_t t = 0; t + 2 < solid.triangles.size(); t += 3) {
    mesh.triangles.push_back({solid.triangles[t], solid.triangles[t + 1], solid.triangles[t + 2]});
  }
  return mesh;
}

// The seating path: every mesh read in id order (the first refusal in that order is the answer),
// all seated at once, then each checked and narrowed to binary32 again.
Result<std::vector<synthesis::ParsedEntity>, std::string> seated_entities(const FacadeCapture& capture,
                                                                          const terrain::TerrainSampler& seat) {
  const std::vector<std::size_t> order = id_order(capture);
  std::vector<MeshRead> reads = read_meshes(capture, order);
  std::vector<terrain::DrapeSolid> solids(order.size());
  // Reads are judged in id order, so the refusal names the first failing id rather than the first
  // read to finish. Each read is freed once it has been copied into its solid.
  for (std::size_t k = 0; k < order.size(); ++k) {
    Result<CaptureMesh, std::string>& read = *reads[k];
    if (!read) return fail(geometry_text(capture.geometries[order[k]].first, std::move(read).error()));
    const CaptureMesh& mesh = read.value();
    terrain::DrapeSolid& solid = solids[k];
    solid.vertices.reserve(3 * mesh.positions.size());
    for (const auto& p : mesh.positions) solid.vertices.insert(solid.vertices.end(), p.begin(), p.end());
    solid.triangles.reserve(3 * mesh.triangles.size());
    for (const auto& t : mesh.triangles) solid.triangles.insert(solid.triangles.end(), t.begin(), t.end());
    reads[k].reset();
  }
  // All solids are draped in one call. draped.solids is then indexed by k, in the same id order as
  // the reads.
  terrain::DrapeResult draped = terrain::drape_solids(solids, {}, seat, terrain::DEFAULT_DRAPE_OPTIONS);
  solids.clear();
  std::vector<synthesis::ParsedEntity> entities;
  entities.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    // A mesh refused after draping travels as an error inside its entity rather than ending the
    // run here.
    entities.push_back({capture.geometries[order[k]].first, seated_mesh(draped.solids[k])});
  }
  return entities;
}

// Without seating, meshes keep document order, and a refused read is passed on inside its entity.
std::vector<synthesis::ParsedEntity> plain_entities(const FacadeCapture& capture) {
  std::vector<std::size_t> order(capture.geometries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<MeshRead> reads = read_meshes(capture, order);
  std::vector<synthesis::ParsedEntity> entities;
  entities.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    entities.push_back({capture.geometries[k].first, std::move(*reads[k])});
  }
  return entities;
}

// The one call into sensor synthesis. `cull` is the terrain below which sensors are dropped and
// counted.
Result<synthesis::SceneSynthesis, SurfgridError> synthesize(synthesis::SurfgridScene scene,
                                                            const surfgrid::SurfgridParams& params,
                                                            const terrain::TerrainSampler* cull) {
  return synthesis::synthesize_scene(std::move(scene), cull, params);
}

// The buffer record straight from the synthesis: no shaped copy between.
Result<synthesis::SynthesisBuffers, std::string> buffers_of(synthesis::SceneSynthesis s,
                                                            const std::optional<std::string>& terrain_hash,
                                                            const surfgrid::SurfgridParams& params) {
  synthesis::SynthesisBuffers out;
  {
    // The layout digest covers the entity hashes in synthesis order, the terrain hash when
    // present, and the params.
    std::vector<std::string_view> hashes(s.entity_hashes.begin(), s.entity_hashes.end());
    std::optional<std::string_view> terrain;
    if (terrain_hash) terrain = *terrain_hash;
    auto layout = hash::sensor_layout_digest(hashes, terrain, params);
    if (!layout) return fail(layout.error().message());
    out.sensor_layout_hash = std::move(layout).value();
  }
  // Offsets start at 0 and gain one entry per cell count through push_cell_tris_offset. That call
  // keeps the running total used to size scalars, and its failure refuses the whole record.
  if (params.emit_cell_tris) {
    std::vector<std::uint32_t> offsets;
    offsets.reserve(s.points.size() + 1);
    offsets.push_back(0);
    std::uint64_t total = 0;
    for (const synthesis::RegionCellTris& r : s.cell_tris) {
      for (const std::uint32_t count : r.cell_tri_counts) {
        if (auto pushed = surfgrid::push_cell_tris_offset(offsets, total, count); !pushed) {
          return fail(pushed.error().message());
        }
      }
    }
    std::vector<float> scalars;
    scalars.reserve(total);
    for (synthesis::RegionCellTris& r : s.cell_tris) {
      scalars.insert(scalars.end(), r.cell_tris.begin(), r.cell_tris.end());
      // Each region is reset after its triangles are appended, so its storage can go before the
      // next region is copied.
      r = synthesis::RegionCellTris{};
    }
    out.cell_tris = std::move(scalars);
    out.cell_tris_offsets = std::move(offsets);
  }
  out.points = surfgrid::flatten_triples(s.points);
  out.normals = surfgrid::flatten_triples(s.normals);
  out.frames = std::move(s.frames);
  out.entity_hashes = std::move(s.entity_hashes);
  out.warnings = std::move(s.warnings);
  // cell_area is carried only when partial cells were requested.
  if (params.partial_cells) out.cell_area = std::move(s.cell_area);
  out.culled_below_terrain = s.culled_below_terrain;
  return out;
}

}  // namespace

// Ground that fails to parse is not refused here. ground_readable = false makes
// run_capture_synthesis refuse with the plain parser's text for the capture's bytes.
std::unique_ptr<CaptureTerrain> prepare_capture_terrain(std::string_view ground_text, bool seating) {
  auto t = std::make_unique<CaptureTerrain>();
  auto ground = json::parse(ground_text);
  if (!ground) {
    t->ground_readable = false;
    return t;
  }
  const json::Value root = ground.value().root();
  t->mesh = capture_terrain(root);
  if (t->has_terrain()) {
    const TerrainMesh& m = *t->mesh.value();
    // A failed hash is stored rather than returned; only the buffer answer refuses on it.
    auto digest = hash::optional_terrain_hash(surfgrid::TerrainEntry{m.coordinates, m.indices});
    if (digest) t->terrain_hash = std::move(digest).value();
    else t->terrain_hash = fail(digest.error().message());
  }
  // The seat mesh is parsed only for seating jobs; otherwise seat_mesh stays as constructed.
  if (seating) {
    auto seat = ground_geometry_terrain(root);
    if (seat) t->seat_mesh = std::move(seat).value();
    else t->seat_mesh = std::move(seat).error();
  }
  if (t->has_terrain()) {
    const TerrainMesh& m = *t->mesh.value();
    std::optional<terrain::TerrainSampler> sampler;
    // An empty coordinate or index list never reaches the builder and is refused as
    // MalformedTerrain, like a mesh the builder rejects.
    if (!m.coordinates.empty() && !m.indices.empty()) sampler = terrain::build_terrain_sampler(m.coordinates, m.indices);
    if (sampler) t->cull_sampler = std::move(sampler);
    else t->cull_sampler = fail(capture_text(CaptureError::Kind::MalformedTerrain));
  }
  // An absent seat mesh, or one with no coordinates or indices, leaves seat_sampler unset, so the
  // capture is read without seating.
  if (const auto* seat = std::get_if<std::optional<TerrainMesh>>(&t->seat_mesh); seat && *seat) {
    const TerrainMesh& m = **seat;
    if (!m.coordinates.empty() && !m.indices.empty()) {
      t->seat_sampler = terrain::build_terrain_sampler(m.coordinates, m.indices);
    }
  }
  return t;
}

CaptureAnswer run_capture_synthesis(const FacadeCapture& capture, const CaptureBytesProvider& provider,
                                    std::size_t index, const CaptureTerrain* terrain,
                                    const CaptureSynthArgs& args, bool legacy) {
  // Unreadable ground is refused before any argument check.
  if (terrain && !terrain->ground_readable) return refused(parse_ground_geometry(provider.bytes(index)));

  surfgrid::SurfgridParams params;
  {
    // Arguments are checked in the order mode, sensor ceiling, mesh cleaning, so the first bad one
    // names the refusal.
    auto mode = surfgrid::parse_surface_mode(args.mode);
    if (!mode) return refused(mode.error().message());
    auto ceiling = surfgrid::check_max_sensors(args.max_sensors);
    if (!ceiling) return refused(ceiling.error().message());
    auto cleaning = surfgrid::parse_mesh_cleaning(args.mesh_cleaning);
    if (!cleaning) return refused(std::move(cleaning).error());
    params.grid_size = args.grid_size;
    params.offset = args.offset;
    params.min_coverage = args.min_coverage;
    params.max_sensors = ceiling.value();
    params.surfgrid_version = args.surfgrid_version;
    params.mode = mode.value();
    params.partial_cells = args.partial_cells;
    params.emit_cell_tris = args.emit_cell_tris;
    params.mesh_cleaning = cleaning.value();
  }

  const terrain::TerrainSampler* cull = nullptr;
  const terrain::TerrainSampler* seat = nullptr;
  if (terrain) {
    // Terrain failures are refused in the order terrain mesh, cull sampler, then the capture's
    // seat setting and seat mesh.
    if (!terrain->mesh) return refused(terrain->mesh.error());
    if (!terrain->cull_sampler) return refused(terrain->cull_sampler.error());
    if (terrain->cull_sampler.value()) cull = &*terrain->cull_sampler.value();
    auto seats = capture_seats(capture);
    if (!seats) return refused(std::move(seats).error());
    if (seats.value()) {
      if (const auto* text = std::get_if<std::string>(&terrain->seat_mesh)) return refused(*text);
      if (std::holds_alternative<SeatNotPrepared>(terrain->seat_mesh)) {
        throw std::logic_error("a seating capture asked for the seat terrain");
      }
      // A seat mesh with no sampler leaves seat null, so the meshes are read plainly below.
      if (terrain->seat_sampler) seat = &*terrain->seat_sampler;
    }
  }

  std::vector<synthesis::ParsedEntity> entities;
  if (seat) {
    auto seated = seated_entities(capture, *seat);
    if (!seated) return refused(std::move(seated).error());
    entities = std::move(seated).value();
  } else {
    entities = plain_entities(capture);
  }
  auto scene = synthesis::collect_parsed_solids(std::move(entities), params.mesh_cleaning);
  if (!scene) return refused(scene.error().message());
  auto synthesis = synthesize(std::move(scene).value(), params, cull);
  if (!synthesis) return refused(synthesis.error().message());

  // Without a terrain, or when it holds none, neither answer reports a terrain.
  const bool has_terrain = terrain && terrain->has_terrain();
  // The legacy answer never reads terrain_hash, so a failed hash refuses only the buffer answer.
  if (legacy) {
    CaptureLegacy out{synthesis::shape_synthesis_output(std::move(synthesis).value(), params.partial_cells,
                                                        params.emit_cell_tris),
                      std::nullopt, params};
    if (has_terrain) out.terrain = *terrain->mesh.value();
    return out;
  }
  std::optional<std::string> terrain_hash;
  if (terrain) {
    if (!terrain->terrain_hash) return refused(terrain->terrain_hash.error());
    terrain_hash = terrain->terrain_hash.value();
  }
  auto buffers = buffers_of(std::move(synthesis).value(), terrain_hash, params);
  if (!buffers) return refused(std::move(buffers).error());
  return CaptureBuffers{std::move(buffers).value(), has_terrain};
}

}  // namespace om::capture
