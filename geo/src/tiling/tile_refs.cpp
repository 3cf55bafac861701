/*
 * Reads the host's tile list and tiling configuration from JSON text and gives position orderings
 * of tiles. parse_tile_refs refuses a non-array root, any entry lacking an unsigned row, an
 * unsigned col or a string tileId, and any (row, col) listed twice, in that priority. Each refusal
 * is a TileListError whose message fills a per-kind template. grid_cells and grid_order let other
 * code index or visit tiles by position alone, without their identifiers.
 */
#include "tiling/tile_refs.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/error_table.h"
#include "core/message.h"
#include "flat_table/growth_safe_table.h"
#include "json/json_from_value.h"
#include "json/json_reader.h"

namespace om::tiling {
namespace {

using K = TileListErrorKind;

// Every template is filled from {reader message, row, col}.
constexpr ErrorRow<K> kRows[] = {
    {K::Json, "{0}"},
    {K::TileEntry, "each tile needs row, col, tileId"},
    {K::RepeatedCell, "tile (row {1}, col {2}) is listed more than once"},
    {K::ConfigJson,
     "config_json must be a TilingConfig object (dataclasses.asdict(config)), not an "
     "analysis-type name (e.g. \"solar\"). JSON parse error: {0}"},
};

}  // namespace

// Placeholder {0} is the reader's message, and {1} and {2} are the row and column.
std::string TileListError::message() const {
  return format_message(row_text<kRows>(kind_), {std::string_view(reader_), row_, col_});
}

Result<std::vector<Tile>, TileListError> parse_tile_refs(std::string_view tiles_json) {
  auto doc = json::parse(tiles_json);
  if (!doc.ok()) return fail(TileListError::json(doc.error().message()));
  const json::Value root = doc.value().root();
  // A root that is not an array is reported as a JSON error, with the reader's type message and
  // position.
  if (!root.is_array()) {
    return fail(TileListError::json(json::root_type_error(root, tiles_json, "a sequence").message()));
  }
  std::vector<Tile> tiles;
  tiles.reserve(root.size());
  flat_table::Set<std::pair<std::uint64_t, std::uint64_t>> seen;
  seen.reserve(root.size());
  // The first entry that is not an object, or that has a missing or mistyped field, stops the
  // read.
  for (const json::Value entry : root.elements()) {
    if (!entry.is_object()) return fail(TileListError::tile_entry());
    const auto row = entry.find("row");
    const auto col = entry.find("col");
    const auto id = entry.find("tileId");
    // Only numbers the reader classes as U64 pass, so a number of any other kind refuses the
    // entry.
    if (!row || row->kind() != json::Kind::U64 || !col || col->kind() != json::Kind::U64 || !id ||
        !id->is_string()) {
      return fail(TileListError::tile_entry());
    }
    tiles.push_back(Tile{row->as_u64(), col->as_u64(), std::string(id->as_string())});
  }
  // Entry shapes are judged first, over the whole list, so a malformed entry is reported before
  // a repeat found earlier in the list.
  for (const Tile& t : tiles) {
    // Example: for cells (0,0), (0,1), (0,0), the third insert fails and the refusal names row 0,
    // col 0.
    if (!seen.insert({t.row, t.col}).second) {
      return fail(TileListError::repeated_cell(t.row, t.col));
    }
  }
  return tiles;
}

Result<json::Document, TileListError> parse_tiling_config_json(std::string_view config_json) {
  auto doc = json::parse(config_json);
  if (!doc.ok()) {
    // The reader's message is wrapped in a hint that the configuration must be an object, not an
    // analysis-type name.
    return fail(TileListError::config_json(doc.error().message()));
  }
  return std::move(doc).value();
}

// The sort is stable, so tiles at one cell keep their input order, the same order
// sort_tiles_by_row_col gives.
std::vector<std::size_t> grid_order(std::span<const GridCell> cells) {
  std::vector<std::size_t> order(cells.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return cells[a].row < cells[b].row || (cells[a].row == cells[b].row && cells[a].col < cells[b].col);
  });
  return order;
}

// Only positions are copied, dropping the identifiers, in the list's order.
std::vector<GridCell> grid_cells(const std::vector<Tile>& tiles) {
  std::vector<GridCell> cells;
  cells.reserve(tiles.size());
  for (const Tile& t : tiles) cells.push_back({t.row, t.col});
  return cells;
}

std::vector<std::size_t> grid_order(const std::vector<Tile>& tiles) { return grid_order(grid_cells(tiles)); }

}  // namespace om::tiling
