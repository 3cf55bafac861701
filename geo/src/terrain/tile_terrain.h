#pragma once
// Every tile's terrain in its own frame: the triangles of each sliceable mesh whose plan bounds
// meet the tile's window (kept or dropped whole, never clipped), renumbered and moved; meshes
// that cannot be sliced handed to every tile as far as they can be moved; and a tile left
// without terrain given every mesh whole, so no tile is silently bare.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "errors/tile_payload_error.h"
#include "terrain/terrain_mesh.h"
#include "tiling/tile_refs.h"
#include "tiling/tiling_config.h"

namespace om::terrain {

// Extra reach beyond the tile's context, metres, on every side of a window and a solids box.
inline constexpr double kTerrainWindowPadM = 20.0;

// Site frame to tile frame: x' = scale x + tx, y' = y + ty, z unchanged. A scale of exactly 1 is
// not applied and a zero offset not added, so the identity passes every bit, -0.0 included.
struct TileAffine {
  double scale;
  double tx;
  double ty;

  double x(double v) const {
    if (scale != 1.0) v = scale * v;
    if (tx != 0.0) v = v + tx;
    return v;
  }
  double y(double v) const { return ty != 0.0 ? v + ty : v; }
};

struct PlanBox {
  double min_x;
  double min_y;
  double max_x;
  double max_y;
};

struct TileTerrainEntry {
  std::string key;
  std::vector<JsonMember> siblings;
  std::vector<double> coordinates;  // tile frame
  std::vector<std::uint32_t> indices;
  std::optional<JsonText> verbatim;
  bool whole = false;
};

struct TileTerrain {
  std::vector<std::vector<TileTerrainEntry>> tiles;
  std::vector<std::string> tile_ids;
  std::vector<std::string> fallback_tile_ids;
};

struct SiteOrigin {
  double lon;
  double lat;
};

// Refusals, in this order: the solids count, a tile listed twice, the margin, the site origin.
Result<TileTerrain, TilePayloadError> prepare_tile_terrain(
    std::span<const PreparedTerrainMesh> meshes, std::span<const tiling::Tile> tiles,
    const tiling::TilingConfig& config, std::span<const std::optional<PlanBox>> solids,
    std::optional<double> margin_m, std::optional<SiteOrigin> site_origin);

}  // namespace om::terrain
