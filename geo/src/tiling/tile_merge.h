#pragma once
// The three document merges the host calls: tiling configuration and tile array as JSON text
// in, the grid record as compact JSON text out. Refusals come in the order the host sees them:
// the configuration's JSON, the configuration, the tiles' JSON, each tile in turn, then the
// merge's own (an empty tile grid for the centre crop, sizes that overflow or cannot be
// allocated for all three).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace om::tiling {

enum class TileMerge : std::uint8_t { CentreCrop, DirectionalArgmax, SmartBlend };

struct TileMergeRequest {
  TileMerge merge;
  std::string_view tiles_json;
  std::uint64_t num_rows;
  std::uint64_t num_cols;
  std::string_view config_json;
  double wind_direction_deg;  // the directional merges only
  std::uint64_t block;        // the blend only
};

Result<std::string, std::string> merge_tile_document(const TileMergeRequest& request);

}  // namespace om::tiling
