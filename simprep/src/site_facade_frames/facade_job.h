#pragma once
// One facade job of a tile, `(tile, active_ids)`: its wire body (the targets as the tile's
// geometries, every other member as context), its identity, its facade capture document and its
// own geometry frame. The tile driver (`facade_frames.h`) prepares a tile once and answers each
// of its jobs here, several at a time; a job reads the tile context and owns everything else.
// The scenes (`facade_scenes.h`) reuse the selection and the encoder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "site/site_arena.h"
#include "site/site_state.h"
#include "site/tile_layers.h"
#include "site_artifacts/body_frame.h"

namespace om::facade_frames {

// Looked up by view (the hash is transparent); also the body builder's member filter.
using ActiveIdSet = site::ActiveIds;

inline bool is_active(const ActiveIdSet& active, std::string_view id) {
  return active.contains(absl::string_view(id.data(), id.size()));
}

// The capture's terrain-alignment member: none (not written), null, or a text written unchecked.
struct CaptureAsked {
  std::optional<std::optional<std::string>> terrain_alignment;
};

// What one call asks of every job.
struct FacadeFrameRequest {
  bool body = false;
  bool identity = false;
  std::optional<CaptureAsked> capture;
  std::optional<artifacts::ArtifactLimits> artifact;
};

// The tile's body state: not asked, asked, or refused with the tile's ground cap text.
struct BodyNotAsked {};
struct BodyAsked {};
using BodyState = std::variant<BodyNotAsked, BodyAsked, std::string>;

// Prepared once per tile, read by every job of the tile.
struct FacadeTileContext {
  const site::SiteState* site = nullptr;
  const FacadeFrameRequest* request = nullptr;
  std::uint64_t tile = 0;
  std::string_view tile_id;
  site::SiteTileLayers layers;
  BodyState body;
  std::optional<std::string> ground_text;  // only when a capture is asked
};

// A job's frame and the ids of its geometries group, in frame order.
struct TileArtifactFrame {
  artifacts::BodyFrame frame;
  std::vector<std::string> target_ids;
};

// The job's body as `Site.bodies(tile, tile + 1)` gives it: bytes, 6 offsets, 5 hashes.
using JobBody = site::SiteArena;

struct JobIdentity {
  std::uint8_t present = 0;
  std::string target_hash;
  std::string context_hash;
};

struct JobParts {
  std::optional<JobBody> body;
  std::optional<JobIdentity> identity;
  std::optional<std::string> capture;
  std::optional<TileArtifactFrame> artifact;
};

// Exactly one of: the parts asked for, or one refusal text.
using FacadeJobFrames = std::variant<JobParts, std::string>;

// A job's layers out of its tile's: the targets (in the tile's order) as geometries, every other
// geometries member and the context members by id (UTF-16 order, a geometries member replacing a
// context member of its id) as context, the ground meshes copied, the two text layers the job's
// own. Coordinates and indices are copies; stored objects and hash cells are shared.
site::SiteTileLayers select_job_geometry(const site::SiteTileLayers& tile, site::GroupTexts vegetation,
                                         site::GroupTexts ground_materials, const ActiveIdSet& active);

// Layers to a shape-preserving frame: negative zeros of the three member groups made +0.0 (a
// changed member drops its shared hash cell instead of writing into it), the ground cap, the
// body, the target ids, the encoder. Refusals open with "tile {tile_id}: ".
Result<TileArtifactFrame, std::string> encode_tile_artifact(site::SiteTileLayers layers,
                                                            std::string_view tile_id,
                                                            const artifacts::ArtifactLimits& limits);

// The capture's ground-geometry piece: "null" without a ground group, else its meshes by id.
std::string ground_geometry_text(const site::SiteTileLayers& layers);

// The facade capture document of one job, byte for byte.
std::string write_capture_document(const site::SiteTileLayers& layers, const ActiveIdSet& active,
                                   std::string_view ground_text, const CaptureAsked& capture);

// One job's answer.
FacadeJobFrames facade_job_frames(const FacadeTileContext& tile,
                                  std::span<const std::string> active_ids,
                                  site::GroupTexts vegetation, site::GroupTexts ground_materials);

}  // namespace om::facade_frames
