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

// The arguments the three merges share, converted in signature order.
struct Common {
  Text tiles;
  std::uint64_t num_rows;
  std::uint64_t num_cols;
  Text config;
};

template <const Function& F>
Common read_common(const Args<F>& args) {
  Common c{args.template get<Text>("tiles_json"), 0, 0, {}};
  c.num_rows = args.template get<std::uint64_t>("num_rows");
  c.num_cols = args.template get<std::uint64_t>("num_cols");
  c.config = args.template get<Text>("config_json");
  return c;
}

Ref merge_document(tiling::TileMerge merge, const Common& c, double theta, std::uint64_t block) {
  return to_str(unwrap(tiling::merge_tile_document(
      {merge, c.tiles.text, c.num_rows, c.num_cols, c.config.text, theta, block})));
}

}  // namespace

OM_FUNCTION_DOC(merge_tiles, "(tiles_json, num_rows, num_cols, config_json)",
                "One grid of the whole area from a run's tiles: every tile contributes the\n"
                "central step x step cells of its square; later tiles at one position overwrite\n"
                "earlier ones where they hold a value. Returns the grid record as JSON text.") {
  const Common common = read_common(args);
  return merge_document(tiling::TileMerge::CentreCrop, common, 0.0, 0);
}

OM_FUNCTION_DOC(merge_tiles_smart,
                "(tiles_json, num_rows, num_cols, config_json, wind_direction_deg, block=None)",
                "Like merge_tiles_directional, then blended with a Gaussian smoothing elongated\n"
                "along the wind where the overlapping tiles disagree and the cell lies away from\n"
                "gaps. `block` (default 928) only sets how the work is cut.") {
  const Common common = read_common(args);
  const auto theta = args.get<double>("wind_direction_deg");
  const auto block = args.get<std::optional<std::uint64_t>>("block");
  return merge_document(tiling::TileMerge::SmartBlend, common, theta,
                        block.value_or(tiling::kDefaultBlock));
}

OM_FUNCTION_DOC(merge_tiles_directional,
                "(tiles_json, num_rows, num_cols, config_json, wind_direction_deg)",
                "One grid of the whole area in which every cell takes the value of the tile\n"
                "most reliable there for the wind direction (degrees the wind comes from).") {
  const Common common = read_common(args);
  const auto theta = args.get<double>("wind_direction_deg");
  return merge_document(tiling::TileMerge::DirectionalArgmax, common, theta, 0);
}

}  // namespace om::py
