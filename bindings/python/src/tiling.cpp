// Wrappers of the tiling group: presets and tile offsets, polygon verdicts, tile generation and
// building assignment. All of them hold the interpreter lock throughout; the verdicts are JSON text
// the host words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/boundary_texts.h"
#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "tile_errors.h"
#include "tiling/building_assignment.h"
#include "tiling/tiling_config.h"
#include "tiling/polygon_verdict.h"
#include "tiling/tile_generation.h"

namespace om::py {

// The error is moved into a local that lives only in the inner block, so it is destroyed once its
// message is copied out and before the refusal is thrown; the thrown KernelRefusal carries only
// the text.
[[noreturn]] void tile_payload_error_to_py(TilePayloadError&& error) {
  std::string text;
  {
    const TilePayloadError owned = std::move(error);
    text = owned.message();
  }
  throw KernelRefusal{std::move(text)};
}

// Same order as tile_payload_error_to_py: copy the message, release the error at the end of the
// block, then throw a refusal that holds only the text.
[[noreturn]] void vegetation_placement_error_to_py(VegetationPlacementError&& error) {
  std::string text;
  {
    const VegetationPlacementError owned = std::move(error);
    text = owned.message();
  }
  throw KernelRefusal{std::move(text)};
}

OM_FUNCTION_DOC(validate_polygon, "(polygon_json)",
                "The verdict on a GeoJSON Polygon as compact JSON: {\"ok\":true,\"reversed\":…}\n"
                "or the first rule it breaks, {\"kind\":…,…,\"ok\":false}. Only text that is not\n"
                "JSON raises.") {
  const Text polygon = args.get<Text>("polygon_json");
  // An accepting verdict and a broken-rule verdict are both successful results of
  // validate_polygon, so both come back as the same str.
  return to_str(unwrap(tiling::validate_polygon(polygon.text)));
}

OM_FUNCTION_DOC(generate_tiles_for_polygon, "(polygon_json, analysis_type=None, max_tiles_override=None)",
                "The analysis grid over the polygon as a compact JSON verdict: rows of tiles with\n"
                "their identifiers, emptiness and centroids, or the polygon's refusal, or\n"
                "\"bbox_too_large\" / \"too_many_non_empty\". Only text that is not JSON raises.") {
  const Text polygon = args.get<Text>("polygon_json");
  // An omitted analysis_type or max_tiles_override stays an empty optional, and optional_text
  // hands the kernel either the text or nothing.
  const auto analysis = args.get<std::optional<Text>>("analysis_type");
  const auto max_tiles = args.get<std::optional<std::uint64_t>>("max_tiles_override");
  return to_str(
      unwrap(tiling::generate_tiles_for_polygon(polygon.text, optional_text(analysis), max_tiles)));
}

OM_FUNCTION_DOC(assign_buildings_to_tiles, "(buildings_json, tiles_json, analysis_type=None, strict=False)",
                "Buildings (key to object with flat x, y, z coordinates) copied into every listed\n"
                "tile whose context box they meet, shifted into the tile's frame; compact JSON of\n"
                "tileId to buildings, tileIds in byte order.") {
  const Text buildings = args.get<Text>("buildings_json");
  const Text tiles = args.get<Text>("tiles_json");
  const auto analysis = args.get<std::optional<Text>>("analysis_type");
  // strict is read through BoolOrNumpy, so a host bool or a numpy boolean is accepted; value is
  // the plain bool passed on.
  const bool strict = args.get<BoolOrNumpy>("strict").value;
  return to_str(unwrap(tiling::assign_buildings_to_tiles(buildings.text, tiles.text,
                                                         optional_text(analysis), strict)));
}

OM_FUNCTION_DOC(transform_building_coords, "(coordinates, offset_x, offset_y)",
                "A new list: offset_x subtracted from every x, offset_y from every y, z kept.") {
  const auto coordinates = args.get<std::vector<double>>("coordinates");
  const double offset_x = args.get<double>("offset_x");
  const double offset_y = args.get<double>("offset_y");
  auto shifted = tiling::transform_building_coords(coordinates, offset_x, offset_y);
  // Each shifted value becomes a host float in order, so the returned list has one element per
  // input element.
  return to_list(unwrap(std::move(shifted)), [](double v) { return to_float(v); });
}

OM_FUNCTION_DOC(get_tiling_config, "(analysis_type=None)",
                "The tiling preset of an analysis type as compact JSON: the wind family for none,\n"
                "\"\", \"wind-speed\" and \"pedestrian-wind-comfort\", the solar family\n"
                "otherwise.") {
  // Compared as host text, never encoded: any str is answered, even one that has no UTF-8 form
  // (it is not a wind name).
  tiling::TilingPreset preset = tiling::tiling_preset(std::nullopt);
  // When analysis_type is omitted, the preset for no type chosen above is kept.
  if (args.present("analysis_type")) {
    PyObject* name = args.object("analysis_type");
    // The conversion here only checks the type, and a non-str raises; name stays the original host
    // object and is never encoded.
    args.convert("analysis_type", [](PyObject* o) {
      if (!PyUnicode_Check(o)) raise_cannot_convert(o, kinds::kStr);
    });
    // std::string(wind) gives the comparison a NUL-terminated copy, which a string_view need not
    // have; a host str equal to one of the wind names selects the wind family, and any other str
    // selects the solar family.
    preset = tiling::tiling_preset_where([name](std::string_view wind) {
      return PyUnicode_CompareWithASCIIString(name, std::string(wind).c_str()) == 0;
    });
  }
  return to_str(tiling::tiling_config_json(preset.config));
}

OM_FUNCTION_DOC(tile_sw_offset_scalar, "(row, col, step_m, inference_size_m)",
                "(offset_x, offset_y): the south-west corner of tile (row, col), metres from the\n"
                "area frame's origin.") {
  const auto row = args.get<std::uint64_t>("row"), col = args.get<std::uint64_t>("col");
  const double step = args.get<double>("step_m"), inference = args.get<double>("inference_size_m");
  // The offset comes from row, col, step and inference alone; no polygon or tile list is
  // consulted.
  const frames::Metres sw = tiling::tile_sw_offset(row, col, step, inference);
  // The result is a two-tuple of host floats, x first and then y.
  return tuple_of(to_float(sw.x), to_float(sw.y));
}

}  // namespace om::py
