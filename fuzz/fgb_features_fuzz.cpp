// The feature decoders on arbitrary file bytes: the whole-file decode with and without a box,
// and the range decode of the same bytes cut at the features offset. Invariants: an answer is
// one JSON value of the promised shape, and the range decode of the whole features section
// under an all-covering box answers exactly when the whole-file decode does.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "fgb_ranges/fgb_layout.h"
#include "fgb_ranges/range_decode.h"
#include "fgb_ranges/whole_file.h"
#include "fuzz_check.h"
#include "json/json_reader.h"

using namespace om;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const fgb::Box everywhere{-1e308, -1e308, 1e308, 1e308};
  auto all = fgb::decode_features_bbox(file, std::nullopt);
  if (all.ok()) {
    auto doc = json::parse(all.value(), {.max_depth = 1000});
    fuzz::require(doc.ok() && doc.value().root().is_array());
  }
  auto boxed = fgb::decode_features_bbox(file, everywhere);
  if (boxed.ok()) {
    auto doc = json::parse(boxed.value(), {.max_depth = 1000});
    fuzz::require(doc.ok() && doc.value().root().is_array());
  }
  auto facts = fgb::fgb_parse_header(file);
  if (facts.ok() && facts.value().features_offset <= size) {
    const auto features = file.subspan(static_cast<std::size_t>(facts.value().features_offset));
    auto ranged = fgb::fgb_decode_range_features(file, features, everywhere);
    fuzz::require(ranged.ok() == all.ok());
    if (ranged.ok()) {
      auto doc = json::parse(ranged.value(), {.max_depth = 1000});
      fuzz::require(doc.ok() && doc.value().root().is_object());
    }
  }
  return 0;
}
