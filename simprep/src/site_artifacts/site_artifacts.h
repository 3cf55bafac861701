#pragma once
// A site's geometry artifacts over a tile range: per tile its layers written as a body, encoded
// under the call's limits and packed, beside the tile's presence mask and group hashes exactly as
// its identity gives them; the range answered in columns, the archives laid out back to back
// with 32-bit offsets.
//
// Every tile of a range is computed (one task per tile from two tiles on), then the results are
// walked in tile order: the first refusal is the answer, and the archives are measured as they
// are appended, so an earlier tile's refusal wins over the 4 GiB limit and the limit reached at
// tile k wins over a later tile's refusal.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binary_geometry/geometry_artifact.h"
#include "core/byte_buffer.h"
#include "core/parallel.h"
#include "core/result.h"
#include "site/site_state.h"
#include "site/tile_layers.h"
#include "site_artifacts/body_frame.h"

namespace om::artifacts {

struct TileArtifact {
  std::uint8_t present = 0;
  std::string geometries_hash;
  std::string context_hash;
  GeometryArtifact artifact;
};

// A range of n tiles in columns. The archives are still held per tile until they are placed
// (`place_site_archives`), so a caller can place them straight into memory of its own.
struct SiteArtifacts {
  std::vector<ByteBuffer> archives;
  std::vector<std::uint32_t> offsets;  // n + 1, from 0
  std::vector<std::string> artifact_digests;
  std::vector<std::string> content_digests;
  std::vector<std::string> encodings;
  std::vector<std::uint8_t> present;
  std::vector<std::string> mesh_group_hashes;  // geometries then context-geometry, per tile
  // Filled only when asked for.
  std::vector<std::uint64_t> frame_byte_lengths;
  std::vector<std::uint64_t> metadata_byte_lengths;
  std::vector<std::uint64_t> mesh_counts;
  std::vector<std::uint64_t> instance_counts;
  std::uint64_t size = 0;  // the archives' total length
};

// The largest total the archives of a range may have; a parameter so tests can reach the
// refusal.
inline constexpr std::uint64_t kMaxSiteArchiveBytes = 0xFFFFFFFFu;

// The terrain triangle cap of one tile: the index counts of its ground meshes divided by 3,
// summed without wrap-around; meshes without indices count nothing.
Status<std::string> check_ground_cap(const std::optional<std::vector<site::MeshView>>& ground);

// One tile, from its layers to its archive; `tile` is below the tile count.
Result<TileArtifact, std::string> tile_artifact(const site::SiteState& state, std::uint64_t tile,
                                                const ArtifactLimits& limits);

// The range's artifacts, or the refusal of the range, of the lowest failing tile, or of the size.
// Touches no host object.
Result<SiteArtifacts, std::string> site_artifacts_range(
    const site::SiteState& state, std::uint64_t start, std::uint64_t end,
    const ArtifactLimits& limits, bool include_facts,
    ExecutionPolicy policy = ExecutionPolicy::Parallel,
    std::uint64_t max_bytes = kMaxSiteArchiveBytes);

// Copies the archives back to back into `out` (`artifacts.size` bytes), freeing each once
// copied.
void place_site_archives(SiteArtifacts& artifacts, std::span<std::uint8_t> out);

}  // namespace om::artifacts
