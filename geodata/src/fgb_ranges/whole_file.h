#pragma once
// A FlatGeobuf file held whole, decoded in one call: every feature, or those the file's packed
// R-tree selects for a box (the index boxes decide; no second filter). The header is read by
// the reader itself, so its refusals are the reader's ("Missing magic bytes. …", "Illegal
// header size: {n}", "failed to fill whole buffer").

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"
#include "fgb_ranges/fgb_error.h"
#include "fgb_ranges/packed_rtree.h"

namespace om::fgb {

// The compact JSON text of the array of features, in the order read.
Result<std::string, FgbDecodeError> decode_features_bbox(std::span<const std::uint8_t> file,
                                                         const std::optional<Box>& bbox);

}  // namespace om::fgb
