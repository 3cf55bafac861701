#pragma once
// A tile's identity: the presence mask of its five groups and the kernel group hashes of its
// geometries and context-geometry layers, which key the service's cache. Every leaf goes through
// the site's once-only cells, so repeated identities (and the bodies and artifacts that share the
// cells) hash each mesh once per tile for the life of the site.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "site/site_state.h"
#include "site/tile_layers.h"

namespace om::site {

// Presence bits, one per group; a bit is set when the group is present and holds an entry.
inline constexpr std::uint8_t kPresentGeometries = 1;
inline constexpr std::uint8_t kPresentContextGeometry = 2;
inline constexpr std::uint8_t kPresentGroundGeometry = 4;
inline constexpr std::uint8_t kPresentVegetation = 8;
inline constexpr std::uint8_t kPresentGroundMaterials = 16;

std::uint8_t presence_mask(const SiteTileLayers& layers);

// The group hash of one layer: "" for an absent or empty layer and for a layer with a mesh that
// cannot be hashed. Cannot fail.
std::string layer_group_hash(const std::optional<std::vector<MeshView>>& layer);

struct TileIdentity {
  std::uint8_t present = 0;
  std::string geometries_hash;
  std::string context_hash;
};

Result<TileIdentity, std::string> tile_identity(const SiteState& state, std::uint64_t tile);

// Masks tile by tile, and two hashes per tile (geometries, then context-geometry).
struct RangeIdentity {
  std::vector<std::uint8_t> present;
  std::vector<std::string> hashes;
};

// The identities of tiles start..end: one tile on the calling thread, more on the worker pool
// (unless `policy` is sequential); every tile is computed, and the refusal of the lowest failing
// tile is the answer.
Result<RangeIdentity, std::string> site_identity(
    const SiteState& state, std::uint64_t start, std::uint64_t end,
    ExecutionPolicy policy = ExecutionPolicy::Parallel);

}  // namespace om::site
