#pragma once
// Tile lists as the host sends them, the reader of a tiling-record argument, and the one order
// in which tiles are walked on the grid.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"

namespace om::tiling {

struct Tile {
  std::uint64_t row;
  std::uint64_t col;
  std::string tile_id;
};

// A refusal of a tile list or of a tiling-record text: the text the caller raises.
struct TileListError {
  std::string text;
  const std::string& message() const { return text; }
};

// The tiles of a JSON array of {row, col, tileId}, in list order. `row` and `col` must be
// non-negative integers written without fraction or exponent, `tileId` a string. A (row, col)
// listed twice is refused: the later entry would silently take the earlier one's content.
Result<std::vector<Tile>, TileListError> parse_tile_refs(std::string_view tiles_json);

// Reads `config_json` as any JSON value; the tiling-record reader judges its shape. The document
// borrows the text.
Result<json::Document, TileListError> parse_tiling_config_json(std::string_view config_json);

struct GridCell {
  std::uint64_t row;
  std::uint64_t col;
};

// Positions of `cells` sorted by (row, col) ascending, row first; a stable sort, so equal cells
// keep their input order. The order the tile-grid merges walk tiles in.
std::vector<std::size_t> grid_order(std::span<const GridCell> cells);
std::vector<std::size_t> grid_order(const std::vector<Tile>& tiles);

}  // namespace om::tiling
