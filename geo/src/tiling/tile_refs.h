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

enum class TileListErrorKind : std::uint8_t { Json, TileEntry, RepeatedCell, ConfigJson, Count };

// A refusal of a tile list or of a tiling-record text: the text the caller raises.
class TileListError {
 public:
  // The JSON reader's own message (with its position).
  static TileListError json(std::string reader_message) {
    return {TileListErrorKind::Json, std::move(reader_message)};
  }
  static TileListError tile_entry() { return {TileListErrorKind::TileEntry}; }
  static TileListError repeated_cell(std::uint64_t row, std::uint64_t col) {
    return {TileListErrorKind::RepeatedCell, {}, row, col};
  }
  static TileListError config_json(std::string reader_message) {
    return {TileListErrorKind::ConfigJson, std::move(reader_message)};
  }

  TileListErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  TileListError(TileListErrorKind kind, std::string reader = {}, std::uint64_t row = 0,
                std::uint64_t col = 0)
      : kind_(kind), reader_(std::move(reader)), row_(row), col_(col) {}
  TileListErrorKind kind_;
  std::string reader_;
  std::uint64_t row_;
  std::uint64_t col_;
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
std::vector<GridCell> grid_cells(const std::vector<Tile>& tiles);

}  // namespace om::tiling
