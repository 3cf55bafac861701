#pragma once
// Tile generation: the analysis grid over the polygon's bounding box, the emptiness of every
// tile, name-based tile identifiers and the caps on grid size, answered as one JSON verdict.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_error.h"
#include "tiling/polygon_verdict.h"

namespace om::tiling {

// The DNS name of the tile-identifier namespace. Identifiers are derived from it, so changing it
// changes every tile identifier ever issued: never change it.
inline constexpr std::string_view kTileNamespaceDnsName = "tiles.ombrival.invalid";

// Tiles allowed when the caller gives no override; the pre-cap allows 100 estimated cells a tile.
inline constexpr std::uint64_t kDefaultTileLimit = 100;
inline constexpr std::uint64_t kEstimatedCellsPerTile = 100;
// Whatever the limit, no grid estimated above this many cells is laid: the estimate bounds the
// real grid, so this bounds the work and the verdict text.
inline constexpr std::uint64_t kMaxGridCells = std::uint64_t{1} << 22;

// Half the 512 m inference side in degrees of latitude (256 / 6371000 × 180/π).
inline constexpr double kHalfInferenceLat = 0.0023022633111519503;

using Uuid = std::array<std::uint8_t, 16>;

// The version 5 UUID of kTileNamespaceDnsName in the DNS namespace; computed once per process.
const Uuid& tile_id_namespace();
// The version 5 UUID of `name` in `ns`, lowercase and hyphenated.
std::string uuid_v5_text(const Uuid& ns, std::string_view name);

// The identifier name of the ring: "lat,lon" per vertex with five decimals, joined by ";".
std::string ring_identifier_text(const std::vector<LonLat>& vertices);
// The tile identifier: the ring text, ":{row}:{col}", in tile_id_namespace().
std::string tile_uuid(std::string_view ring_text, std::uint64_t row, std::uint64_t col);

// The segment test of the self-intersection check, on (lat, lon) points, without a box filter.
bool tile_edge_crossing(double p1_lat, double p1_lon, double p2_lat, double p2_lon,
                        double q1_lat, double q1_lon, double q2_lat, double q2_lon);

struct LatLonBox {
  double lat_lo, lat_hi, lon_lo, lon_hi;
};
// The four emptiness tests of one tile, in order, by direct evaluation: the reference of the
// per-row evaluation the generator uses. `vertices` drops the closing position.
bool tile_touches_polygon(const std::vector<LonLat>& vertices, double lat_c, double lon_c,
                          const LatLonBox& box);

struct GeneratedTile {
  std::string tile_id;
  bool empty;
  double latitude;
  double longitude;
};

// The verdict text; only text that is not JSON is refused.
Result<std::string, json::JsonError> generate_tiles_for_polygon(
    std::string_view polygon_json, std::optional<std::string_view> analysis_type,
    std::optional<std::uint64_t> max_tiles_override);

}  // namespace om::tiling
