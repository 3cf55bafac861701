// Road normalisation and one tile's ground composition on arbitrary text. The first byte picks
// the call; composition splits the rest at the first NUL into roads and map data. Whatever is
// accepted must come back as JSON the reader takes, the same bytes on a second run, and road
// normalisation must keep the feature count.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feature_count_check.h"
#include "fuzz_check.h"
#include "ground/compose.h"
#include "json/json_reader.h"
#include "roads/roads_normalize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    auto out = om::roads::roads_normalize_text(text);
    if (!out.ok()) return 0;
    om::fuzz::require_features_kept(text, out.value());
    return 0;
  }
  const std::size_t cut = text.find('\0');
  const std::string_view roads = text.substr(0, cut);
  const std::string_view map_data = cut == std::string_view::npos ? "{}" : text.substr(cut + 1);
  const om::ground::Bbox bbox{7.41, 43.72, 7.43, 43.74};
  auto first = om::ground::ground_materials_compose(roads, map_data, 7.40, 43.72, bbox);
  if (!first.ok()) return 0;
  om::fuzz::require(om::json::parse(first.value()).ok());
  auto second = om::ground::ground_materials_compose(roads, map_data, 7.40, 43.72, bbox);
  om::fuzz::require(second.ok() && second.value() == first.value());
  return 0;
}
