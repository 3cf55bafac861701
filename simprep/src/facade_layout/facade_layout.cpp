/*
 * Rebuilds a facade layout from its request JSON. The request is read, the job list's own rules
 * are checked, the surfgrid parameters and the terrain alignment are judged, and request-wide
 * terrains are built only when there is no site origin. Each job is then rebuilt in order: its
 * buildings are selected, re-anchored into its tile frame, seated on the seat terrain and
 * synthesized against the capture terrain. The first failing job stops the rebuild and is named.
 * After all jobs are built, frame keys must be unique across the layout, and the layout key is
 * hashed from the versions and each job's id and sensor-layout hash.
 */
#include "facade_layout/facade_layout.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capture/capture_terrain.h"
#include "core/core_version.h"
#include "core/message.h"
#include "facade_layout/facade_layout_jobs.h"
#include "facade_layout/facade_layout_texts.h"
#include "hash/sha256.h"
#include "hash/surfgrid_identity.h"
#include "surfgrid/surfgrid_params.h"
#include "synthesis/synthesize.h"

namespace om::facade_layout {
namespace {

// Wraps an inner refusal in the kJob template, which names the job.
std::string job_text(std::string_view job_id, std::string_view message) {
  return format_message(texts::kJob, {job_id, message});
}

// Steps 2 to 4: the job list's own rules, before any parameter is judged.
Status<std::string> check_jobs(const FacadeLayoutRequest& r) {
  // An empty job list is refused before anything else.
  if (r.jobs.empty()) return fail(std::string(texts::kNoJobs));
  // Claims are checked only when there are two or more jobs, so a single job may repeat an id
  // without refusal here. A job without active_ids claims every building. Example: job A with no
  // ids over {b1, b2} and job B listing b2 give "b2 claimed by A and B".
  if (r.jobs.size() >= 2) {
    // The map holds views into the request's strings and, for each id, the first job that claimed
    // it.
    std::unordered_map<std::string_view, std::string_view> claimed;
    for (const LayoutJobSpec& job : r.jobs) {
      const auto claim = [&](std::string_view id) -> Status<std::string> {
        const auto [it, fresh] = claimed.emplace(id, job.job_id);
        if (!fresh) return fail(format_message(texts::kClaimedTwice, {id, it->second, std::string_view(job.job_id)}));
        return Ok{};
      };
      if (job.active_ids) {
        for (const std::string& id : *job.active_ids) {
          if (auto ok = claim(id); !ok) return ok;
        }
      } else {
        for (const json::Member& m : r.buildings) {
          if (auto ok = claim(m.key); !ok) return ok;
        }
      }
    }
  }
  // The site origin and tile origins must be both present or both absent for each job. This is
  // checked after the claims, so a claim conflict is reported first.
  for (const LayoutJobSpec& job : r.jobs) {
    if (r.site_origin && !job.tile_origin) {
      return fail(format_message(texts::kNoTileOrigin, {std::string_view(job.job_id)}));
    }
    if (!r.site_origin && job.tile_origin) {
      return fail(format_message(texts::kNoSiteOrigin, {std::string_view(job.job_id)}));
    }
  }
  return Ok{};
}

// Steps 5 to 9.
Result<surfgrid::SurfgridParams, std::string> run_params(const FacadeLayoutRequest& r) {
  // Checks run as version, mode, sensor ceiling, then mesh cleaning, and the first refusal wins.
  auto version = surfgrid::check_surfgrid_version(r.surfgrid_version);
  if (!version) return fail(version.error().message());
  auto mode = surfgrid::parse_surface_mode(r.mode);
  if (!mode) return fail(mode.error().message());
  auto ceiling = surfgrid::check_max_sensors(r.max_sensors);
  if (!ceiling) return fail(ceiling.error().message());
  auto cleaning = surfgrid::parse_mesh_cleaning(r.mesh_cleaning);
  if (!cleaning) return fail(std::move(cleaning).error());
  // grid_size, offset, min_coverage, partial_cells and emit_cell_tris are copied without any check
  // here.
  surfgrid::SurfgridParams p;
  p.grid_size = r.grid_size;
  p.offset = r.offset;
  p.min_coverage = r.min_coverage;
  p.max_sensors = ceiling.value();
  p.surfgrid_version = version.value();
  p.mode = mode.value();
  p.partial_cells = r.partial_cells;
  p.emit_cell_tris = r.emit_cell_tris;
  p.mesh_cleaning = cleaning.value();
  return p;
}

// Both terrains come from the same ground: the capture terrain feeds synthesis and the job's
// terrain entry, while the seat terrain is used only for seating.
struct Terrains {
  std::optional<capture::TerrainMesh> capture;
  std::optional<capture::TerrainMesh> seat;
};

// The capture terrain is built before the seat terrain, so a capture refusal hides a seat refusal.
Result<Terrains, std::string> build_terrains(std::optional<json::Value> ground) {
  Terrains t;
  auto capture = capture::capture_terrain(ground);
  if (!capture) return fail(std::move(capture).error());
  t.capture = std::move(capture).value();
  auto seat = capture::ground_geometry_terrain(ground);
  if (!seat) return fail(std::move(seat).error());
  t.seat = std::move(seat).value();
  return t;
}

// Empty when there is no mesh or the sampler does not build.
std::optional<terrain::TerrainSampler> sampler_over(const std::optional<capture::TerrainMesh>& mesh) {
  if (!mesh) return std::nullopt;
  return terrain::build_terrain_sampler(mesh->coordinates, mesh->indices);
}

// One entry per member, in member order.
std::vector<synthesis::GeometryEntry> entries_of(std::span<const json::Member> members) {
  std::vector<synthesis::GeometryEntry> out;
  out.reserve(members.size());
  for (const json::Member& m : members) out.push_back({m.key, m.value});
  return out;
}

// Step 12 for one job. A refusal is the inner message; the caller names the job.
Result<FacadeLayoutJob, std::string> rebuild_job(const FacadeLayoutRequest& r, const LayoutJobSpec& job,
                                                 const Terrains& request_terrains, bool seat,
                                                 const surfgrid::SurfgridParams& params) {
  // `buildings` starts as every building in the request. With active_ids it narrows to those
  // named, kept in request order, and an id that matches no building selects nothing.
  std::span<const json::Member> buildings = r.buildings;
  std::vector<json::Member> selected;
  if (job.active_ids) {
    const std::unordered_set<std::string_view> wanted(job.active_ids->begin(), job.active_ids->end());
    for (const json::Member& m : r.buildings) {
      if (wanted.contains(m.key)) selected.push_back(m);
    }
    buildings = selected;
  }
  // Re-anchoring yields nothing when no move is needed. Otherwise `buildings` views members owned
  // by `moved`, which stays alive for the rest of the function.
  auto moved = reanchor_layout_job(buildings, r.site_origin, job.tile_origin);
  if (!moved) return fail(std::move(moved).error());
  if (moved.value()) buildings = moved.value()->members;

  Terrains own_terrains;
  const Terrains* terrains = &request_terrains;
  // A job builds its own terrains only when there is ground and a tile origin. Otherwise it uses
  // the request terrains, which stay empty when a site origin exists, so without ground both
  // samplers are null.
  if (r.ground && job.tile_origin) {
    std::vector<json::Member> ground_members;
    for (const json::Member m : r.ground->members()) ground_members.push_back(m);
    auto ground = reanchor_layout_job(ground_members, r.site_origin, job.tile_origin);
    if (!ground) return fail(std::move(ground).error());
    // Uses the re-anchored ground document when one was made, and the request's ground as given
    // otherwise.
    const json::Value ground_root = ground.value() ? ground.value()->document.root() : *r.ground;
    auto built = build_terrains(ground_root);
    if (!built) return fail(std::move(built).error());
    own_terrains = std::move(built).value();
    terrains = &own_terrains;
  }
  const std::optional<terrain::TerrainSampler> capture_sampler = sampler_over(terrains->capture);
  const std::optional<terrain::TerrainSampler> seat_sampler = sampler_over(terrains->seat);

  // Seating runs without a sampler when the seat terrain is absent or does not build, and `seat`
  // is the parsed terrain-alignment flag.
  auto seated = seat_geometries_on_terrain(buildings, seat_sampler ? &*seat_sampler : nullptr, seat);
  if (!seated) return fail(std::move(seated).error());
  if (seated.value()) buildings = seated.value()->members;

  const std::vector<synthesis::GeometryEntry> entries = entries_of(buildings);
  auto synthesis = synthesis::surfgrid_synthesize(entries, params, capture_sampler ? &*capture_sampler : nullptr);
  if (!synthesis) return fail(synthesis.error().message());
  std::optional<surfgrid::TerrainEntry> terrain_entry;
  // A terrain entry is added to the buffers only when a capture mesh exists.
  if (terrains->capture) terrain_entry = surfgrid::TerrainEntry{terrains->capture->coordinates, terrains->capture->indices};
  auto buffers = hash::build_surfgrid_buffers(std::move(synthesis).value(), params, terrain_entry);
  if (!buffers) return fail(buffers.error().message());
  // The last field records whether a capture sampler was actually built.
  return FacadeLayoutJob{job.job_id, std::move(buffers).value(), capture_sampler.has_value()};
}

}  // namespace

Result<FacadeLayout, std::string> synthesize_facade_layout(std::string_view request_json) {
  auto read = read_facade_layout_request(request_json);
  if (!read) return fail(std::move(read).error());
  const FacadeLayoutRequest& r = read.value();
  if (auto ok = check_jobs(r); !ok) return fail(std::move(ok).error());
  auto params = run_params(r);
  if (!params) return fail(std::move(params).error());

  Terrains request_terrains;
  // With a site origin, every job carries a tile origin (check_jobs enforces this), so terrains
  // are built per job from re-anchored ground instead.
  if (!r.site_origin) {
    auto built = build_terrains(r.ground);
    if (!built) return fail(std::move(built).error());
    request_terrains = std::move(built).value();
  }
  std::optional<capture::AlignmentValue> alignment;
  // A present alignment is marked as given, and an absent one is passed as nullopt for the parser
  // to decide.
  if (r.terrain_alignment) alignment = capture::AlignmentValue{true, *r.terrain_alignment};
  auto seat = capture::parse_terrain_alignment(alignment);
  if (!seat) return fail(std::move(seat).error());

  FacadeLayout layout;
  layout.jobs.reserve(r.jobs.size());
  for (const LayoutJobSpec& job : r.jobs) {
    auto built = rebuild_job(r, job, request_terrains, seat.value(), params.value());
    // The first failing job ends the rebuild, and its refusal names the job.
    if (!built) return fail(job_text(job.job_id, built.error()));
    layout.jobs.push_back(std::move(built).value());
  }
  // Runs only once every job is built, because keys must be unique across jobs and not only within
  // one.
  if (auto unique = check_frame_keys(layout.jobs); !unique) return fail(std::move(unique).error());
  layout.surfgrid_version = r.surfgrid_version;
  layout.core_version = std::string(kCoreVersion);
  // Computed after both versions are set, since the key covers them.
  layout.layout_key = facade_layout_key(layout.surfgrid_version, layout.core_version, layout.jobs);
  layout.synth_params = LayoutSynthParams{r.mode,          r.grid_size,      r.offset,
                                          r.max_sensors,   r.partial_cells,  r.min_coverage,
                                          r.emit_cell_tris, r.surfgrid_version, r.mesh_cleaning};
  return layout;
}

// The set holds views into the jobs' frame keys, so the jobs must outlive the check. The job named
// is the one holding the second occurrence.
Status<std::string> check_frame_keys(std::span<const FacadeLayoutJob> jobs) {
  std::unordered_set<std::string_view> keys;
  for (const FacadeLayoutJob& job : jobs) {
    for (const synthesis::SurfaceFrame& frame : job.buffers.frames) {
      if (!keys.insert(frame.key).second) {
        return fail(format_message(texts::kDuplicateFrameKey, {std::string_view(frame.key), std::string_view(job.job_id)}));
      }
    }
  }
  return Ok{};
}

std::string facade_layout_key(std::uint32_t surfgrid_version, std::string_view core_version,
                              std::span<const FacadeLayoutJob> jobs) {
  // The job count is hashed before the id and hash pairs, and the pairs go in layout order, so
  // reordering the jobs changes the key.
  hash::Sha256 h;
  h.update(kLayoutKeyTag);
  h.update_u32_le(surfgrid_version);
  h.update_field(core_version);
  h.update_u64_le(jobs.size());
  for (const FacadeLayoutJob& job : jobs) {
    h.update_field(job.job_id);
    h.update_field(job.buffers.sensor_layout_hash);
  }
  return hash::hex_digest(h.finish());
}

}  // namespace om::facade_layout
