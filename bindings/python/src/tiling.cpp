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
                "The tiling preset of an analysis type as compact JSON: the wind family for none,\n"
                "\"\", \"wind-speed\" and \"pedestrian-wind-comfort\", the solar family\n"
                "otherwise.") {
  // Compared as host text, never encoded: any str is answered, even one that has no UTF-8 form
  // (it is not a wind name).
  auto family = tiling::TilingFamily::Wind;
  if (args.present("analysis_type")) {
    PyObject* name = args.object("analysis_type");
    args.convert("analysis_type", [](PyObject* o) {
      if (!PyUnicode_Check(o)) raise_cannot_convert(o, "str");
    });
    family = tiling::TilingFamily::Solar;
    for (const std::string_view wind : tiling::kWindAnalysisNames) {
      if (PyUnicode_CompareWithASCIIString(name, std::string(wind).c_str()) == 0) {
        family = tiling::TilingFamily::Wind;
      }
    }
  }
  return to_str(tiling::tiling_config_json(tiling::preset_of(family).config));
}

OM_FUNCTION_DOC(tile_sw_offset_scalar, "(row, col, step_m, inference_size_m)",
                "(offset_x, offset_y): the south-west corner of tile (row, col), metres from the\n"
                "area frame's origin.") {
  const auto row = args.get<std::uint64_t>("row"), col = args.get<std::uint64_t>("col");
  const double step = args.get<double>("step_m"), inference = args.get<double>("inference_size_m");
  const frames::Metres sw = tiling::tile_sw_offset(row, col, step, inference);
  return tuple_of(to_float(sw.x), to_float(sw.y));
}

}  // namespace om::py
