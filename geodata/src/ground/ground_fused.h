#pragma once
// An area's cleaned ground-material layers in one call: each rectangle composed, folded into the
// ground-layer merge and dropped before the next is composed, the merge cleaned once. Byte for
// byte the two-step form (the tiled composition's array, then merge and clean): every rectangle's
// document is written by the writer of that array and read back by the one reader before it is
// folded, so the fold sees exactly the values the two-step fold sees, and only one rectangle's
// text exists at a time.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "geojson/geodata_input_error.h"
#include "ground_clean/ground_clean.h"
#include "json/json_document.h"
#include "json/json_limits.h"
#include "tiles_spec/tiles_spec.h"

namespace om::ground {

inline constexpr std::string_view kComposeAndMergeOperation = "ground_materials_compose_and_merge";

// A rectangle's document nests one level deeper than the map-data features it copies, which
// were read at the default depth; the merge of such documents nests as deep.
inline constexpr std::uint32_t kRectangleDocumentDepth = json::kDefaultMaxDepth + 1;

// The merged layers as the merge's compact text: "{}" when no rectangle composed a feature.
Result<std::string, geojson::GeodataInputError> compose_and_merge_tiles(
    json::Value roads_by_tile, json::Value overture, double origin_lon, double origin_lat,
    std::span<const tiles_spec::TileRect> tiles);

// The whole call on the three documents' texts: the labelled parses in argument order, the
// rectangle list, the composition and merge, then (unless the merge is empty) the clean.
Result<std::string, std::string> ground_tiles_entry(std::string_view roads_by_tile,
                                                    std::string_view overture, double origin_lon,
                                                    double origin_lat, std::string_view tiles,
                                                    const CleanOptions& options);

}  // namespace om::ground
