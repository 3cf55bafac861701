/*
 * Packs all facade jobs of a tile into one shared scene frame. run_facade_scenes groups the jobs
 * by tile and builds each tile's scene, with tiles side by side. It then numbers the scenes in
 * group order and stamps each job's range with its scene index. Finally it places each result at
 * its job's position. tile_facade_scene plans an order of geometries members in which each
 * distinct target set forms one run. It reorders the geometries, encodes one frame, and gives each
 * job its start, count and target ids within that frame. A tile refusal refuses every job of the
 * tile.
 */
#include "site_facade_frames/facade_scenes.h"

#include <limits>
#include <map>

#include "core/message.h"
#include "flat_table/growth_safe_table.h"
#include "site/tile_layers.h"
#include "site_facade_frames/facade_frames_texts.h"

namespace om::facade_frames {
namespace {

using Positions = std::vector<std::size_t>;

// `ranges` has one entry per job of the group, in group order.
struct Plan {
  Positions order;                                            // scene position -> tile position
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // per job: start, count
};

absl::string_view key_of(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// The scene's order and each job's range, or the tile's refusal.
Result<Plan, std::string> plan_scene(const std::vector<site::MeshView>& members,
                                     std::span<const FacadeJob> jobs, const TileGroup& group,
                                     std::string_view tile_id) {
  flat_table::Set<absl::string_view> ids;
  ids.reserve(members.size());
  for (const site::MeshView& m : members) {
    // A repeated id in the geometries group refuses the whole tile.
    if (!ids.insert(key_of(m.id)).second) return fail(frames_text(FramesText::RepeatedId, tile_id));
  }
  Plan plan;
  // `taken` marks the member positions already placed in some job's run.
  std::vector<bool> taken(members.size(), false);
  // Jobs whose target positions are identical share the first such job's range instead of adding a
  // second run.
  std::map<Positions, std::pair<std::uint32_t, std::uint32_t>> seen;
  for (std::size_t job : group.jobs) {
    const std::vector<std::string>& active = jobs[job].active_ids;
    flat_table::Set<absl::string_view> wanted;
    wanted.reserve(active.size());
    for (const std::string& id : active) wanted.insert(key_of(id));
    Positions targets;
    // Targets follow member order, not `active_ids` order. Active ids absent from the tile are
    // ignored.
    for (std::size_t p = 0; p < members.size(); ++p) {
      if (wanted.contains(key_of(members[p].id))) targets.push_back(p);
    }
    if (targets.empty()) {
      return fail(frames_text(FramesText::NoTarget, tile_id, 0, quoted_id_list(active)));
    }
    // Example with members [a, b, c, d]: job {c, b} targets [1, 2] and gets range (0, 2). Job {b,
    // c} reuses (0, 2), and job {d} gets (2, 1). The untargeted a comes last, giving order [1, 2,
    // 3, 0].
    if (auto found = seen.find(targets); found != seen.end()) {
      plan.ranges.push_back(found->second);
      continue;
    }
    // Target sets that overlap without being equal refuse the tile.
    for (std::size_t p : targets) {
      if (taken[p]) return fail(frames_text(FramesText::SharedTargets, tile_id, 0, quoted_id_list(active)));
    }
    const auto range = std::pair{static_cast<std::uint32_t>(plan.order.size()),
                                 static_cast<std::uint32_t>(targets.size())};
    for (std::size_t p : targets) {
      taken[p] = true;
      plan.order.push_back(p);
    }
    plan.ranges.push_back(range);
    seen.emplace(std::move(targets), range);
  }
  // Members no job targets follow all the runs, in their tile order.
  for (std::size_t p = 0; p < members.size(); ++p) {
    if (!taken[p]) plan.order.push_back(p);
  }
  return plan;
}

TileScene refuse_all(std::size_t n, const std::string& text) {
  TileScene out;
  out.jobs.reserve(n);
  for (std::size_t k = 0; k < n; ++k) out.jobs.emplace_back(text);
  return out;
}

}  // namespace

// Writes each id quoted, separated by ", ", inside brackets; no ids gives "[]".
std::string quoted_id_list(std::span<const std::string> ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, ids[i]);
  }
  out += ']';
  return out;
}

TileScene tile_facade_scene(const site::SiteState& site, std::span<const FacadeJob> jobs,
                            const TileGroup& group, const artifacts::ArtifactLimits& limits,
                            ExecutionPolicy policy) {
  const std::size_t n = group.jobs.size();
  // Refused before `tiles[group.tile]` is indexed.
  if (group.tile >= site.assignment.tile_count()) return refuse_all(n, tile_outside_text(group.tile));
  auto read = site::site_tile_layers(site, group.tile, site::LayerSelection::All);
  if (!read) return refuse_all(n, read.error());
  site::SiteTileLayers layers = std::move(read).value();
  const std::string_view tile_id = site.assignment.tiles[group.tile].tile_id;
  const std::size_t members = layers.geometries ? layers.geometries->size() : 0;

  // Starts and counts are 32-bit, so a tile with more members than `uint32_t` can count takes the
  // one-frame-per-job path.
  if (members > std::numeric_limits<std::uint32_t>::max()) {
    // No 32-bit range reaches into such a tile: each job gets a frame of its own.
    std::vector<std::optional<SceneJobResult>> own(n);
    parallel_for(n > 1 ? policy : ExecutionPolicy::Sequential, n, [&](std::size_t k) {
      const std::vector<std::string>& ids = jobs[group.jobs[k]].active_ids;
      const ActiveIdSet active(ids.begin(), ids.end());
      // Each job selects its own layers from the shared tile layers, which are read but not
      // changed on this path.
      auto job_layers = select_job_geometry(
          layers, site::GroupTexts{layers.vegetation.texts, nullptr, nullptr},
          site::GroupTexts{layers.ground_materials.texts, nullptr, nullptr}, active);
      auto frame = encode_tile_artifact(std::move(job_layers), tile_id, limits);
      if (frame) {
        own[k].emplace(std::move(frame).value());
      } else {
        own[k].emplace(std::move(frame).error());
      }
    });
    TileScene out;
    for (auto& r : own) out.jobs.push_back(std::move(*r));
    return out;
  }

  // Without a geometries group, an empty member list is planned, and any job then fails with
  // NoTarget.
  static const std::vector<site::MeshView> kNone;
  auto plan = plan_scene(layers.geometries ? *layers.geometries : kNone, jobs, group, tile_id);
  if (!plan) return refuse_all(n, plan.error());
  if (layers.geometries) {
    std::vector<site::MeshView> ordered;
    ordered.reserve(members);
    // The views are moved out of the tile's own layers into plan order, so the encoder sees each
    // job's targets as one run.
    for (std::size_t p : plan.value().order) ordered.push_back(std::move((*layers.geometries)[p]));
    layers.geometries = std::move(ordered);
  }
  auto frame = encode_tile_artifact(std::move(layers), tile_id, limits);
  if (!frame) return refuse_all(n, frame.error());

  TileScene out;
  const std::vector<std::string>& ids = frame.value().target_ids;
  for (const auto& [start, count] : plan.value().ranges) {
    TargetRange range;
    range.start = start;
    range.count = count;
    // Each job's ids are the slice [start, start + count) of the frame's target ids.
    range.target_ids.assign(ids.begin() + start, ids.begin() + start + count);
    out.jobs.emplace_back(std::move(range));
  }
  // The scene records its tile index; its position among the scenes is assigned later.
  out.scene = SceneFrame{std::move(frame.value().frame), group.tile};
  return out;
}

SceneAnswers run_facade_scenes(const site::SiteState& site, std::span<const FacadeJob> jobs,
                               const artifacts::ArtifactLimits& limits, ExecutionPolicy policy) {
  const std::vector<TileGroup> groups = group_jobs_by_tile(jobs);
  std::vector<std::optional<TileScene>> tiles(groups.size());
  parallel_for(groups.size() > 1 ? policy : ExecutionPolicy::Sequential, groups.size(),
               [&](std::size_t g) { tiles[g].emplace(tile_facade_scene(site, jobs, groups[g], limits, policy)); });
  SceneAnswers out;
  std::vector<std::optional<SceneJobResult>> placed(jobs.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    TileScene& tile = *tiles[g];
    // `index` counts the scenes placed before this tile's scene, so it becomes that scene's
    // position once pushed. A refused tile adds no scene.
    const std::uint64_t index = out.scenes.size();
    if (tile.scene) out.scenes.push_back(std::move(*tile.scene));
    for (std::size_t k = 0; k < groups[g].jobs.size(); ++k) {
      SceneJobResult& result = tile.jobs[k];
      // Only ranges carry a scene index; refusal texts pass through unchanged.
      if (auto* range = std::get_if<TargetRange>(&result)) range->scene = index;
      placed[groups[g].jobs[k]].emplace(std::move(result));
    }
  }
  out.jobs.reserve(jobs.size());
  for (auto& r : placed) out.jobs.push_back(std::move(*r));
  return out;
}

}  // namespace om::facade_frames
