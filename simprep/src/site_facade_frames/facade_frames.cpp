/*
 * Answers one call's facade jobs tile by tile. run_facade_frames groups the jobs by tile and runs
 * tile_facade_frames for each group, with groups side by side when there is more than one. It then
 * puts each group's answers back at their jobs' original positions. tile_facade_frames checks the
 * tile index and reads the tile's layers once. It checks the ground cap once when a body is asked
 * and writes the ground text once when a capture is asked. Then it answers every job of the group
 * through facade_job_frames. A refusal at tile level is copied to every job of that group.
 */
#include "site_facade_frames/facade_frames.h"

#include <optional>

#include "core/message.h"
#include "flat_table/growth_safe_table.h"
#include "site/tile_layers.h"
#include "site_artifacts/site_artifacts.h"
#include "site_facade_frames/facade_frames_texts.h"

namespace om::facade_frames {
namespace {

// Identity and artifact both select job geometry, which needs every layer. A capture reads
// geometries and ground. A body alone, or nothing asked, needs only the terrain that the ground
// cap check reads.
site::LayerSelection layers_needed(const FacadeFrameRequest& request) {
  if (request.identity || request.artifact) return site::LayerSelection::All;
  if (request.capture) return site::LayerSelection::GeometriesAndTerrain;
  return site::LayerSelection::TerrainOnly;
}

}  // namespace

std::string tile_outside_text(std::uint64_t tile) {
  return frames_text(FramesText::TileOutside, {}, tile);
}

// try_emplace records a group's index only the first time its tile appears. For example, job tiles
// [5, 3, 5] give groups {5: [0, 2]} and {3: [1]}.
std::vector<TileGroup> group_jobs_by_tile(std::span<const FacadeJob> jobs) {
  std::vector<TileGroup> groups;
  flat_table::Map<std::uint64_t, std::size_t> by_tile;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto [found, inserted] = by_tile.try_emplace(jobs[i].tile, groups.size());
    if (inserted) groups.push_back({jobs[i].tile, {}});
    groups[found->second].jobs.push_back(i);
  }
  return groups;
}

std::vector<FacadeJobFrames> tile_facade_frames(const site::SiteState& site,
                                                const FacadeFrameRequest& request,
                                                std::span<const FacadeJob> jobs, const TileGroup& group,
                                                ExecutionPolicy policy) {
  const std::size_t n = group.jobs.size();
  // Builds n answers, each holding the same refusal text, one per job of the group.
  const auto refuse_all = [&](const std::string& text) {
    std::vector<FacadeJobFrames> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) out.emplace_back(text);
    return out;
  };
  // Refused before any layer read, because `tiles[group.tile]` is indexed further down.
  if (group.tile >= site.assignment.tile_count()) return refuse_all(tile_outside_text(group.tile));
  auto layers = site::site_tile_layers(site, group.tile, layers_needed(request));
  if (!layers) return refuse_all(layers.error());

  FacadeTileContext tile;
  tile.site = &site;
  tile.request = &request;
  tile.tile = group.tile;
  tile.tile_id = site.assignment.tiles[group.tile].tile_id;
  tile.layers = std::move(layers).value();
  // The ground cap is checked once per tile. On failure the text is stored in `tile.body`, and
  // every job of the tile then returns it in place of its parts.
  if (request.body) {
    auto cap = artifacts::check_ground_cap(tile.layers.ground);
    if (cap) {
      tile.body = BodyAsked{};
    } else {
      tile.body = frames_text(FramesText::TileIndexRefusal, cap.error(), group.tile);
    }
  }
  // Written once and pasted verbatim into each job's capture document.
  if (request.capture) tile.ground_text = ground_geometry_text(tile.layers);

  // Slot k is written only by task k, so the tasks need no lock. A group with a single job runs
  // sequentially.
  std::vector<std::optional<FacadeJobFrames>> answers(n);
  parallel_for(n > 1 ? policy : ExecutionPolicy::Sequential, n, [&](std::size_t k) {
    const FacadeJob& job = jobs[group.jobs[k]];
    // Each job gets its own GroupTexts built from the tile's vegetation and ground-material texts.
    // These are moved into the job's layers when identity or artifact is asked.
    answers[k].emplace(facade_job_frames(tile, job.active_ids,
                                         site::GroupTexts{tile.layers.vegetation.texts, nullptr, nullptr},
                                         site::GroupTexts{tile.layers.ground_materials.texts, nullptr, nullptr}));
  });
  // Every slot was filled by the loop above, so each dereference has a value. The answers follow
  // the group's job order.
  std::vector<FacadeJobFrames> out;
  out.reserve(n);
  for (auto& answer : answers) out.push_back(std::move(*answer));
  return out;
}

std::vector<FacadeJobFrames> run_facade_frames(const site::SiteState& site,
                                               const FacadeFrameRequest& request,
                                               std::span<const FacadeJob> jobs, ExecutionPolicy policy) {
  // Each job position appears in exactly one group. The policy is also passed down, so the jobs
  // inside a tile may run side by side as well.
  const std::vector<TileGroup> groups = group_jobs_by_tile(jobs);
  std::vector<std::vector<FacadeJobFrames>> per_group(groups.size());
  parallel_for(groups.size() > 1 ? policy : ExecutionPolicy::Sequential, groups.size(),
               [&](std::size_t g) { per_group[g] = tile_facade_frames(site, request, jobs, groups[g], policy); });
  // Group g's k-th answer belongs to job `groups[g].jobs[k]`. This fills every position exactly
  // once, so the output follows job order whatever the scheduling was.
  std::vector<std::optional<FacadeJobFrames>> placed(jobs.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t k = 0; k < groups[g].jobs.size(); ++k) {
      placed[groups[g].jobs[k]].emplace(std::move(per_group[g][k]));
    }
  }
  std::vector<FacadeJobFrames> out;
  out.reserve(jobs.size());
  for (auto& answer : placed) out.push_back(std::move(*answer));
  return out;
}

}  // namespace om::facade_frames
