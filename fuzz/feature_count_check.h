#pragma once
// The promise of the normalisers that keep every feature: the output is JSON the reader takes,
// with as many features as the input's "features" array (none when it has no such array).

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "json/json_reader.h"

namespace om::fuzz {

inline void require_features_kept(std::string_view input, std::string_view output) {
  auto back = json::parse(output);
  require(back.ok());
  auto in = json::parse(input);
  require(in.ok());
  auto features = in.value().root().find("features");
  const std::uint32_t n = features && features->is_array() ? features->size() : 0;
  require(back.value().root().find("features")->size() == n);
}

}  // namespace om::fuzz
