#pragma once
// Per-tile vegetation results joined into one object holding each feature once, keyed by an
// identifier the feature carries or else by its seating position to six decimals.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_document.h"

namespace om::layers {

// The feature's dedup key: a non-null `id`; else `properties.osmid` when truthy, otherwise
// `properties.@id`, when not null; else "lon,lat" of its seat rounded to six decimals. Nothing
// when none applies (the feature is then dropped).
std::optional<std::string> vegetation_dedup_key(json::Value feature);

// The rounded seat text: each coordinate round(v * 1e6) / 1e6 (half away from zero) in plain
// shortest digits, an integral value without a point, a negative zero with its sign.
std::string seat_key(double lon, double lat);

struct DedupError {
  std::string text;
  const std::string& message() const { return text; }
};

// The host function: a JSON array of per-tile FeatureCollections (or nulls) in, the compact JSON
// object {key: feature} in first-seen order out.
Result<std::string, DedupError> dedup_vegetation_features(std::string_view tile_results_json);

}  // namespace om::layers
