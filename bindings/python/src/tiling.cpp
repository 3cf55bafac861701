// Wrappers of the tiling group: presets and tile offsets.

#include <cstdint>
#include <optional>
#include <string>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "tiling/tiling_config.h"

namespace om::py {

OM_FUNCTION_DOC(get_tiling_config, "(analysis_type=None)",
  "The tiling preset of an analysis type as compact JSON: the wind family for\n"
  "none, \"\", \"wind-speed\" and \"pedestrian-wind-comfort\", the solar family otherwise.") {
  const auto analysis_type = args.get<std::optional<Text>>(0);
  const auto preset = tiling::tiling_preset(
      analysis_type ? std::optional<std::string_view>(analysis_type->text) : std::nullopt);
  return to_str(tiling::tiling_config_json(preset.config));
}

OM_FUNCTION_DOC(tile_sw_offset_scalar, "(row, col, step_m, inference_size_m)",
  "(offset_x, offset_y): the south-west corner of tile (row, col), metres from the\n"
  "area frame's origin.") {
  const auto row = args.get<std::uint64_t>(0), col = args.get<std::uint64_t>(1);
  const double step = args.get<double>(2), inference = args.get<double>(3);
  const frames::Metres sw = tiling::tile_sw_offset(row, col, step, inference);
  return tuple_of(to_float(sw.x), to_float(sw.y));
}

}  // namespace om::py
