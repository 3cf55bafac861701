// Wrappers of the tile grid merges. All three hold the interpreter lock for the whole call: the
// blend's worker tasks touch no host object, and the host waits for the result anyway.

#include <cstdint>
#include <optional>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "tiling/merge_stream.h"
#include "tiling/tile_merge.h"

namespace om::py {
namespace {

std::string merge_document(tiling::TileMerge merge, const Text& tiles, std::uint64_t num_rows,
                           std::uint64_t num_cols, const Text& config, double theta,
                           std::uint64_t block) {
  return unwrap(tiling::merge_tile_document(
      {merge, tiles.text, num_rows, num_cols, config.text, theta, block}));
}

}  // namespace

OM_FUNCTION_DOC(merge_tiles, "(tiles_json, num_rows, num_cols, config_json)",
                "One grid of the whole area from a run's tiles: every tile contributes the\n"
                "central step x step cells of its square; later tiles at one position overwrite\n"
                "earlier ones where they hold a value. Returns the grid record as JSON text.") {
  const Text tiles = args.get<Text>("tiles_json");
  const auto num_rows = args.get<std::uint64_t>("num_rows");
  const auto num_cols = args.get<std::uint64_t>("num_cols");
  const Text config = args.get<Text>("config_json");
  return to_str(merge_document(tiling::TileMerge::CentreCrop, tiles, num_rows, num_cols, config,
                               0.0, 0));
}

OM_FUNCTION_DOC(merge_tiles_smart,
                "(tiles_json, num_rows, num_cols, config_json, wind_direction_deg, block=None)",
                "Like merge_tiles_directional, then blended with a Gaussian smoothing elongated\n"
                "along the wind where the overlapping tiles disagree and the cell lies away from\n"
                "gaps. `block` (default 928) only sets how the work is cut.") {
  const Text tiles = args.get<Text>("tiles_json");
  const auto num_rows = args.get<std::uint64_t>("num_rows");
  const auto num_cols = args.get<std::uint64_t>("num_cols");
  const Text config = args.get<Text>("config_json");
  const auto theta = args.get<double>("wind_direction_deg");
  const auto block = args.get<std::optional<std::uint64_t>>("block");
  return to_str(merge_document(tiling::TileMerge::SmartBlend, tiles, num_rows, num_cols, config,
                               theta, block.value_or(tiling::kDefaultBlock)));
}

OM_FUNCTION_DOC(merge_tiles_directional,
                "(tiles_json, num_rows, num_cols, config_json, wind_direction_deg)",
                "One grid of the whole area in which every cell takes the value of the tile\n"
                "most reliable there for the wind direction (degrees the wind comes from).") {
  const Text tiles = args.get<Text>("tiles_json");
  const auto num_rows = args.get<std::uint64_t>("num_rows");
  const auto num_cols = args.get<std::uint64_t>("num_cols");
  const Text config = args.get<Text>("config_json");
  const auto theta = args.get<double>("wind_direction_deg");
  return to_str(merge_document(tiling::TileMerge::DirectionalArgmax, tiles, num_rows, num_cols,
                               config, theta, 0));
}

}  // namespace om::py
