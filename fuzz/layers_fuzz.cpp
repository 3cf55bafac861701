// The layer functions on arbitrary text: the tile-layer merge (also folded tile by tile, which
// must agree with it), the material dedup, the vegetation dedup, the ground key check and both
// assignments to a fixed tile grid. The first byte picks the function.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "layers/ground_assignment.h"
#include "layers/layer_merge.h"
#include "layers/material_precedence.h"
#include "layers/vegetation_assignment.h"
#include "layers/vegetation_dedup.h"

namespace {

constexpr std::string_view kTiles =
    R"([{"row":0,"col":0,"tileId":"a"},{"row":0,"col":1,"tileId":"b"},{"row":1,"col":1,"tileId":"a"}])";
constexpr std::string_view kPolygon = R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]})";
constexpr std::string_view kConfig =
    R"({"inference_size_m":512.0,"inference_size_cells":512,"context_size_m":768.0,)"
    R"("step_m":512.0,"step_cells":512,"cell_size_m":1.0})";

void check_fold(std::string_view text) {
  auto doc = om::layers::parse_tile_layers_json(text);
  if (!doc.ok()) return;
  const std::string whole = om::layers::merge_tile_layers(doc.value().root());
  om::layers::LayerMerge merge;
  for (const om::json::Value tile : doc.value().root().elements()) {
    om::layers::merge_layer_into(merge, tile);
  }
  om::fuzz::require(om::layers::finish_merged_layers(std::move(merge)) == whole);
  // The merge's output is JSON the reader takes back.
  om::fuzz::require(om::json::parse(whole).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: check_fold(text); break;
    case 1: (void)om::layers::dedup_material_features_text(text); break;
    case 2: (void)om::layers::dedup_vegetation_features(text); break;
    case 3: (void)om::layers::validate_ground_layers(text); break;
    case 4:
      (void)om::layers::assign_vegetation_to_tiles(text, kTiles, kPolygon, kConfig);
      break;
    default:
      (void)om::layers::assign_ground_materials_to_tiles(text, kTiles, kPolygon, kConfig);
      break;
  }
  return 0;
}
