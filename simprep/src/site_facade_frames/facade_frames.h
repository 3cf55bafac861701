#pragma once
// Many facade jobs of one call: grouped by tile in order of first appearance, each tile prepared
// once (its layers in the least mode the asked parts need, the ground cap, the ground text), the
// jobs of a tile answered side by side. A refused tile or job never stops its neighbours; the
// answers come back in job order whatever the scheduling.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "site/site_state.h"
#include "site_facade_frames/facade_job.h"

namespace om::facade_frames {

// One job of a call, borrowed from the converted arguments.
struct FacadeJob {
  std::uint64_t tile = 0;
  std::vector<std::string> active_ids;
};

// The jobs' positions grouped by tile, groups in order of first appearance.
struct TileGroup {
  std::uint64_t tile = 0;
  std::vector<std::size_t> jobs;
};
std::vector<TileGroup> group_jobs_by_tile(std::span<const FacadeJob> jobs);

// "facade tile {tile} is outside the site".
std::string tile_outside_text(std::uint64_t tile);

// One tile group's answers, in the group's order.
std::vector<FacadeJobFrames> tile_facade_frames(const site::SiteState& site,
                                                const FacadeFrameRequest& request,
                                                std::span<const FacadeJob> jobs, const TileGroup& group,
                                                ExecutionPolicy policy = ExecutionPolicy::Parallel);

// Every job's answer, at its position. Touches no host object.
std::vector<FacadeJobFrames> run_facade_frames(const site::SiteState& site,
                                               const FacadeFrameRequest& request,
                                               std::span<const FacadeJob> jobs,
                                               ExecutionPolicy policy = ExecutionPolicy::Parallel);

}  // namespace om::facade_frames
