// Wrappers of the document-based grid path: the tile grid merges, category maps and categorical
// grids, polygon projection, grid bounds and the polygon clip. All hold the interpreter lock for
// the whole call: the blend's worker tasks touch no host object, and the host waits anyway.

#include <cstdint>
#include <optional>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "tiling/categorical.h"
#include "tiling/clip.h"
#include "tiling/merge_stream.h"
#include "tiling/tile_merge.h"

namespace om::py {
namespace {

// The arguments the three merges share, converted in signature order.
struct Common {
  // The tiles document text, handed to the kernel unparsed.
  Text tiles;
  // The grid's row and column counts, passed through unchanged.
  std::uint64_t num_rows;
  std::uint64_t num_cols;
  // The tiling configuration text, also passed through unparsed.
  Text config;
};

template <const Function& F>
Common read_common(const Args<F>& args) {
  // Only tiles_json is read in the initializer, and the other three members follow in their own
  // statements, so the arguments are still converted in the order the host wrote them.
  Common c{args.template get<Text>("tiles_json"), 0, 0, {}};
  c.num_rows = args.template get<std::uint64_t>("num_rows");
  c.num_cols = args.template get<std::uint64_t>("num_cols");
  c.config = args.template get<Text>("config_json");
  return c;
}

// Builds the kernel request from the merge kind, the shared arguments, theta and block; a merge
// that uses no direction or no block passes 0.0 or 0 for it.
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
  // A centre crop uses neither wind nor block, so both are passed as zero.
  return merge_document(tiling::TileMerge::CentreCrop, common, 0.0, 0);
}

OM_FUNCTION_DOC(merge_tiles_smart,
                "(tiles_json, num_rows, num_cols, config_json, wind_direction_deg, block=None)",
                "Like merge_tiles_directional, then blended with a Gaussian smoothing elongated\n"
                "along the wind where the overlapping tiles disagree and the cell lies away from\n"
                "gaps. `block` (default 928) only sets how the work is cut.") {
  const Common common = read_common(args);
  const auto theta = args.get<double>("wind_direction_deg");
  // An omitted block falls back to tiling::kCompactWindBlock; any value that is given, zero
  // included, is passed on unchanged by value_or.
  const auto block = args.get<std::optional<std::uint64_t>>("block");
  return merge_document(tiling::TileMerge::SmartBlend, common, theta,
                        block.value_or(tiling::kCompactWindBlock));
}

OM_FUNCTION_DOC(merge_tiles_directional,
                "(tiles_json, num_rows, num_cols, config_json, wind_direction_deg)",
                "One grid of the whole area in which every cell takes the value of the tile\n"
                "most reliable there for the wind direction (degrees the wind comes from).") {
  const Common common = read_common(args);
  const auto theta = args.get<double>("wind_direction_deg");
  // The directional merge uses theta but not block, so block is passed as 0.
  return merge_document(tiling::TileMerge::DirectionalArgmax, common, theta, 0);
}

OM_FUNCTION_DOC(build_cat_map, "(categories_json)",
                "The category map of a JSON list of labels: the non-empty labels in ascending\n"
                "byte order, each once, numbered 0.0, 1.0, ... Returns a JSON object text.") {
  const Text categories = args.get<Text>("categories_json");
  // The labels list goes to the kernel as text, and the map returns as a JSON object str, not a
  // host dict.
  return to_str(unwrap(tiling::category_map_document(categories.text)));
}

OM_FUNCTION_DOC(encode_categorical_grid, "(grid_json, cat_map_json)",
                "A JSON grid of labels (rows of cells) as a grid record on the float wire: each\n"
                "string cell takes its category's number from the map, any other cell NaN.") {
  const Text grid = args.get<Text>("grid_json");
  const Text map = args.get<Text>("cat_map_json");
  // Both the grid and the map stay text, and the encoded grid record returns as one str.
  return to_str(unwrap(tiling::categorical_grid_document(grid.text, map.text)));
}

OM_FUNCTION_DOC(project_polygon_to_meters, "(polygon_json)",
                "The outer ring of a polygon in metres about the south-west corner of its\n"
                "bounding box, with that corner: {\"polygon_meters\", \"origin_lon\", \"origin_lat\"}.") {
  const Text polygon = args.get<Text>("polygon_json");
  // The projection and the choice of origin are done by the kernel; this wrapper only converts the
  // text in and the result out.
  return to_str(unwrap(tiling::project_polygon_document(polygon.text)));
}

OM_FUNCTION_DOC(compute_grid_bounds, "(polygon_json, num_rows, num_cols, config_json)",
                "The geographic bounds of num_rows x num_cols tiles laid out from the south-west\n"
                "corner of the polygon's bounding box: {\"min_lon\", \"min_lat\", \"max_lon\", \"max_lat\"}.") {
  const Text polygon = args.get<Text>("polygon_json");
  const auto num_rows = args.get<std::uint64_t>("num_rows");
  const auto num_cols = args.get<std::uint64_t>("num_cols");
  const Text config = args.get<Text>("config_json");
  // num_rows and num_cols are converted as unsigned 64-bit counts and passed with the polygon and
  // config texts as they stand.
  return to_str(
      unwrap(tiling::grid_bounds_document(polygon.text, num_rows, num_cols, config.text)));
}

OM_FUNCTION_DOC(clip_to_polygon,
                "(grid_bin, rows, cols, polygon_meters_json, origin_x, origin_y, cell_size_m)",
                "The grid with every cell whose centre lies outside the metre ring set to NaN\n"
                "(even-odd rule). Returns the grid record as JSON text.") {
  // grid_bin is read as text like the JSON arguments and handed to the kernel along with the
  // grid's dimensions.
  const Text grid = args.get<Text>("grid_bin");
  const auto rows = args.get<std::uint64_t>("rows");
  const auto cols = args.get<std::uint64_t>("cols");
  const Text ring = args.get<Text>("polygon_meters_json");
  const auto origin_x = args.get<double>("origin_x");
  const auto origin_y = args.get<double>("origin_y");
  const auto cell_size_m = args.get<double>("cell_size_m");
  // The origin and cell size are passed straight through; the even-odd test and the NaN fill are
  // done by clip_grid_document.
  return to_str(unwrap(tiling::clip_grid_document(grid.text, rows, cols, ring.text, origin_x,
                                                  origin_y, cell_size_m)));
}

}  // namespace om::py
