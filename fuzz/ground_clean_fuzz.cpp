// Ground cleaning on arbitrary text: a layers document cleaned on flat ground or on a small
// terrain, and a tile list merged and cleaned, which must equal cleaning the merge's own text.
// Every answer is JSON the reader takes back. The first byte picks the road and the square.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "ground_clean/ground_clean.h"
#include "json/json_reader.h"
#include "layers/layer_merge.h"

namespace {

const std::vector<double> kTerrain = {-500, -500, 1, 500, -500, 2, 500, 500, 3, -500, 500, 4};
const std::vector<std::uint32_t> kTriangles = {0, 1, 2, 0, 2, 3};

void require_json(const om::Result<std::string, om::ground::GroundCleanError>& r) {
  if (r.ok()) om::fuzz::require(om::json::parse(r.value()).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  om::ground::CleanOptions options;
  options.latitude = 0.001 * (data[0] >> 2);
  options.longitude = 0.002;
  options.distance = (data[0] & 0x10) ? 0.0 : 150.0;
  switch (data[0] % 3) {
    case 0: require_json(om::ground::clean_layers_text(text, options)); break;
    case 1:
      require_json(om::ground::clean_layers_on_terrain_text(text, options, kTerrain, kTriangles, 0.0, 0.0));
      break;
    default: {
      const auto cleaned = om::ground::merge_and_clean_text(text, options);
      require_json(cleaned);
      auto doc = om::layers::parse_tile_layers_json(text);
      if (!doc.ok()) break;
      const std::string merged = om::layers::merge_tile_layers(doc.value().root());
      if (merged == "{}") break;
      const auto again = om::ground::clean_layers_text(merged, options);
      om::fuzz::require(cleaned.ok() == again.ok());
      if (cleaned.ok()) om::fuzz::require(cleaned.value() == again.value());
      break;
    }
  }
  return 0;
}
