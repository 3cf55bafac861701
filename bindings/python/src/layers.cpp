// Wrappers of the vegetation and ground-material layers: assignment to tiles, the tile-layer
// merge, the two dedups, the material precedence, the ground layer key check and the whole tile
// payload composition. The merge and the material dedup release the interpreter lock; the others
// hold it throughout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "layers/ground_assignment.h"
#include "layers/layer_merge.h"
#include "layers/material_precedence.h"
#include "layers/tile_payloads.h"
#include "layers/vegetation_assignment.h"
#include "layers/vegetation_dedup.h"

namespace om::py {

// All four arguments are read as text and passed through untouched; unwrap raises any kernel
// refusal as a host exception, and the compact JSON comes back as a str.
OM_FUNCTION_DOC(assign_vegetation_to_tiles, "(vegetation_json, tiles_json, polygon_json, config_json)",
                "Vegetation ({key: feature}, WGS84) handed to every listed tile whose context box\n"
                "holds the feature's seat; compact JSON {tileId: {key: feature}}, tileIds in\n"
                "byte order. config_json is the whole tiling record.") {
  const Text vegetation = args.get<Text>("vegetation_json");
  const Text tiles = args.get<Text>("tiles_json");
  const Text polygon = args.get<Text>("polygon_json");
  const Text config = args.get<Text>("config_json");
  return to_str(unwrap(layers::assign_vegetation_to_tiles(vegetation.text, tiles.text,
                                                          polygon.text, config.text)));
}

// Same shape as assign_vegetation_to_tiles, with the layer document first; the whole tiling record
// in config_json travels alongside the tile list and polygon.
OM_FUNCTION_DOC(assign_ground_materials_to_tiles,
                "(layers_json, tiles_json, polygon_json, config_json)",
                "Ground-material layers ({layer_name: FeatureCollection}, WGS84) handed to every\n"
                "listed tile whose context box they overlap, properties.material set to the\n"
                "layer name; compact JSON {tileId: {layer_name: FeatureCollection}}.") {
  const Text layers_text = args.get<Text>("layers_json");
  const Text tiles = args.get<Text>("tiles_json");
  const Text polygon = args.get<Text>("polygon_json");
  const Text config = args.get<Text>("config_json");
  return to_str(unwrap(layers::assign_ground_materials_to_tiles(layers_text.text, tiles.text,
                                                                polygon.text, config.text)));
}

OM_FUNCTION_DOC(merge_tile_layers, "(tile_results_json)",
                "JSON array of optional per-tile material layers in, merged layers out.") {
  // The lambda below captures tiles by reference, so the text it reads is the one held by this
  // local for the whole unlocked call.
  const Document tiles = args.get<Document>("tile_results_json");
  // The kernel's result is carried out of the unlocked section as a value and only unwrapped on
  // the next line, outside the lambda.
  auto merged = without_gil([&] { return layers::merge_tile_layers_text(tiles.text); });
  const std::string out = unwrap(std::move(merged));
  // Unlike the other wrappers, the merged text is returned as bytes: the same characters are
  // viewed as unsigned bytes, with the size unchanged.
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

OM_FUNCTION_DOC(dedup_material_features, "(features_json)",
                "JSON array of GeoJSON features in, deduplicated array out.") {
  const Document features = args.get<Document>("features_json");
  // Same pattern as merge_tile_layers, except that the kept features come back as a str.
  auto kept = without_gil([&] { return layers::dedup_material_features_text(features.text); });
  return to_str(unwrap(std::move(kept)));
}

OM_FUNCTION_DOC(dedup_vegetation_features, "(tile_results_json)",
                "JSON array of per-tile vegetation FeatureCollections in, compact JSON\n"
                "{key: feature} out, each feature once (first seen wins).") {
  // The first occurrence of a key wins, so the order of the per-tile collections in the array
  // decides which copy of a feature is kept.
  const Text tiles = args.get<Text>("tile_results_json");
  return to_str(unwrap(layers::dedup_vegetation_features(tiles.text)));
}

OM_FUNCTION_DOC(material_rank, "(name)",
                "Return the automatic precedence rank for one material name.") {
  const Text name = args.get<Text>("name");
  // The rank index is widened to std::uint64_t before it is turned into a host int.
  return to_int(std::uint64_t{layers::material_rank_index(name.text)});
}

OM_FUNCTION_NOARGS(default_precedence, "The automatic ground-material order, weakest first.") {
  // Each slot of kDefaultPrecedence may be empty: a present name becomes a str and an empty slot
  // becomes None, so the list keeps one item per slot.
  return to_list(layers::kDefaultPrecedence, [](const auto& name) {
    return name ? to_str(*name) : none();
  });
}

OM_FUNCTION_DOC(validate_ground_layers, "(document)",
                "Refuse a ground-materials document whose layer keys are not material names\n"
                "the simulation knows; None when it is acceptable.") {
  const Document document = args.get<Document>("document");
  // Only the refusal matters here: unwrap raises on a bad key, and the successful value is
  // discarded, so an acceptable document yields None.
  unwrap(layers::validate_ground_layers(document.text));
  return none();
}

OM_FUNCTION_DOC(compose_tile_payloads,
                "(categories_json, tiles_json, polygon_json, analysis_type=None)",
                "Every tile's payload of an area run: categories [{key, kind, data, strict?, ctx?}]\n"
                "of kind buildings, vegetation, ground-materials, context or terrain, each\n"
                "distributed by its kind's policy; compact JSON {tileId: {key: share}}.") {
  const Text categories = args.get<Text>("categories_json");
  const Text tiles = args.get<Text>("tiles_json");
  const Text polygon = args.get<Text>("polygon_json");
  // analysis_type may be left out or passed as None; the optional is handed on through
  // optional_text.
  const auto analysis = args.get<std::optional<Text>>("analysis_type");
  return to_str(unwrap(layers::compose_tile_payloads(categories.text, tiles.text, polygon.text,
                                                     optional_text(analysis))));
}

}  // namespace om::py
