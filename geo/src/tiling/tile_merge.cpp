/*
 * Runs one host merge from JSON text to a grid record. It parses and reads the configuration,
 * parses the tile array and reads its tiles against the grid shape and inference size, dispatches
 * to the chosen merge, then serialises the canvas. Each step returns its refusal as message text,
 * so the host sees the first failure in that order.
 */
#include "tiling/tile_merge.h"

#include "json/json_from_value.h"
#include "json/json_reader.h"
#include "json/json_rules.h"
#include "tiling/grid.h"
#include "tiling/merge_smart.h"
#include "tiling/merge_stream.h"
#include "tiling/tiling_config.h"

namespace om::tiling {
namespace {

// CentreCrop breaks out of the switch to reach the shared return, which also serves any value
// outside the three enumerators.
Result<std::vector<double>, TileGridError> run_merge(const TileMergeRequest& r,
                                                     std::span<const GridTile> tiles,
                                                     const TilingConfig& config) {
  const std::uint64_t n = config.inference_size_cells;
  const std::uint64_t s = config.step_cells;
  switch (r.merge) {
    case TileMerge::DirectionalArgmax:
      return merge_directional_argmax(tiles, r.num_rows, r.num_cols, n, s, r.wind_direction_deg);
    case TileMerge::SmartBlend:
      return merge_smart_stream(tiles, r.num_rows, r.num_cols, n, s, r.wind_direction_deg,
                                r.block);
    case TileMerge::CentreCrop:
      break;
  }
  return merge_centre_crop(tiles, r.num_rows, r.num_cols, n, s);
}

}  // namespace

Result<std::string, std::string> merge_tile_document(const TileMergeRequest& r) {
  auto config_doc = json::parse(r.config_json);
  if (!config_doc) return fail(config_doc.error().message());
  auto config = read_tiling_config(config_doc.value().root());
  if (!config) return fail(config.error().message());

  auto tiles_doc = json::parse(r.tiles_json);
  if (!tiles_doc) return fail(tiles_doc.error().message());
  const json::Value root = tiles_doc.value().root();
  if (!root.is_array()) {
    // Reported where the reader stopped: after the value that is not an array.
    return fail(json::JsonError::record_at(
                    json::invalid_type_text(json::describe_value(root), json::kExpectSequence),
                    r.tiles_json, root.source_offset() + root.raw().size())
                    .message());
  }
  // Tiles are read against the requested row and column counts and the configured inference size
  // in cells.
  auto tiles = read_grid_tiles(root, r.num_rows, r.num_cols, config.value().inference_size_cells);
  if (!tiles) return fail(tiles.error().message());

  auto canvas = run_merge(r, tiles.value(), config.value());
  if (!canvas) return fail(canvas.error().message());
  // Replacing the tiles releases their memory before the record is built, since only the canvas is
  // needed from here.
  tiles = std::vector<GridTile>{};
  // The record's shape is recomputed from the request's rows and columns and the configured step.
  auto size = canvas_size(r.num_rows, r.num_cols, config.value().step_cells);
  auto record = grid_record_json(size.value().rows, size.value().cols, canvas.value());
  if (!record) return fail(record.error().message());
  return std::move(record).value();
}

}  // namespace om::tiling
