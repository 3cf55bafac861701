#pragma once
// What both layer assignments know of a tile list: its distinct tileIds, each list position's
// context box in the area's local frame, and the grid index that finds candidate tiles.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tiling/tile_lookup.h"
#include "tiling/tile_refs.h"
#include "tiling/tiling_config.h"

namespace om::layers {

struct ContextBox {
  double min_x, max_x, min_y, max_y;
};

struct TileContext {
  TileContext(const std::vector<tiling::Tile>& tiles, const tiling::TilingConfig& config);

  std::vector<std::string_view> ids;         // distinct tileIds, in list order; borrowed
  std::vector<std::uint32_t> entry_of_tile;  // list position -> index into `ids`
  std::vector<ContextBox> boxes;             // per list position
  tiling::TileLookup lookup;                 // reach: the half margin
};

}  // namespace om::layers
