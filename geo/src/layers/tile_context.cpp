/*
 * Builds, once per tile list, the lookup state the layer assignments share. Each distinct tileId
 * gets one slot in first-met order, and each list position keeps its slot and its context box. The
 * grid lookup reaches out by the same half margin the boxes use.
 */
#include "layers/tile_context.h"

#include "flat_table/growth_safe_table.h"
#include "layers/vegetation_seat.h"

namespace om::layers {
namespace {

// The widening on each side: a 300 m context around a 200 m inference square gives 50 m.
double half_margin(const tiling::TilingConfig& config) {
  return (config.context_size_m - config.inference_size_m) * 0.5;
}

}  // namespace

TileContext::TileContext(const std::vector<tiling::Tile>& tiles,
                         const tiling::TilingConfig& config)
    : entry_of_tile(tiles.size()),
      lookup(tiles, config.inference_size_m, config.step_m, half_margin(config)) {
  const double m = half_margin(config);
  flat_table::Map<std::string_view, std::uint32_t> entry_of_id;
  boxes.reserve(tiles.size());
  for (std::size_t p = 0; p < tiles.size(); ++p) {
    const tiling::Tile& t = tiles[p];
    // A repeated tileId finds its earlier slot, so both list positions point to one entry in ids.
    const auto [it, fresh] =
        entry_of_id.try_emplace(t.tile_id, static_cast<std::uint32_t>(ids.size()));
    if (fresh) ids.push_back(t.tile_id);
    entry_of_tile[p] = it->second;
    const BoxSpan x = context_span(t.col, config.step_m, config.inference_size_m, m);
    const BoxSpan y = context_span(t.row, config.step_m, config.inference_size_m, m);
    boxes.push_back({x.lo, x.hi, y.lo, y.hi});
  }
}

}  // namespace om::layers
