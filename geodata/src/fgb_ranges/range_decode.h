#pragma once
// Phase 3 of the range read: the fetched feature ranges, concatenated, decoded into a GeoJSON
// FeatureCollection. Merged ranges carry the features lying in their gaps, so every decoded
// feature is tested against the box again (after the whole feature decoded: a bad neighbour in
// a gap still fails the call).

#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"
#include "fgb_ranges/fgb_error.h"
#include "fgb_ranges/packed_rtree.h"

namespace om::fgb {

// The compact JSON text of {"type": "FeatureCollection", "features": [...]}.
Result<std::string, FgbDecodeError> fgb_decode_range_features(
    std::span<const std::uint8_t> header, std::span<const std::uint8_t> features_bytes,
    const Box& bbox);
// The same text written over `out`, whose storage is reused: a caller that decodes again and
// again keeps one block instead of faulting in a fresh one (a page fault per 4 KiB) each time.
Status<FgbDecodeError> fgb_decode_range_features(std::span<const std::uint8_t> header,
                                                 std::span<const std::uint8_t> features_bytes,
                                                 const Box& bbox, std::string& out);

}  // namespace om::fgb
