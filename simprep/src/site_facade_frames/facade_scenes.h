#pragma once
// Facade scenes: every job of a tile answered by one frame of the whole tile (the scene), its
// geometries reordered so that each job's targets stand together, and a range per job. Equal
// target sets share a range; sets that overlap otherwise refuse the tile. A tile's layers are
// built and encoded once per call, whatever the number of its jobs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/parallel.h"
#include "site/site_state.h"
#include "site_artifacts/body_frame.h"
#include "site_facade_frames/facade_frames.h"
#include "site_facade_frames/facade_job.h"

namespace om::facade_frames {

struct TargetRange {
  std::uint64_t scene = 0;  // position in the call's scene list, set when the call assembles
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  std::vector<std::string> target_ids;
};

// A range into the tile's scene, the job's own artifact (a tile too large for 32-bit ranges), or
// a refusal.
using SceneJobResult = std::variant<TargetRange, TileArtifactFrame, std::string>;

struct SceneFrame {
  artifacts::BodyFrame frame;
  std::uint64_t tile = 0;
};

struct TileScene {
  std::optional<SceneFrame> scene;
  std::vector<SceneJobResult> jobs;  // the group's jobs, in group order
};

// The ids written as the scene refusals show a job: "[", each id quoted, ", " between, "]".
std::string quoted_id_list(std::span<const std::string> ids);

// One tile group; reads the site and the jobs only.
TileScene tile_facade_scene(const site::SiteState& site, std::span<const FacadeJob> jobs,
                            const TileGroup& group, const artifacts::ArtifactLimits& limits,
                            ExecutionPolicy policy = ExecutionPolicy::Parallel);

struct SceneAnswers {
  std::vector<SceneFrame> scenes;     // tiles with a scene, in order of first appearance
  std::vector<SceneJobResult> jobs;   // one per job, in call order
};

SceneAnswers run_facade_scenes(const site::SiteState& site, std::span<const FacadeJob> jobs,
                               const artifacts::ArtifactLimits& limits,
                               ExecutionPolicy policy = ExecutionPolicy::Parallel);

}  // namespace om::facade_frames
