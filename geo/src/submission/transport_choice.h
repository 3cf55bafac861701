#pragma once
// Which transport a request uses when the caller names none, and whether a tile payload carries
// its centroid location. Both read the analysis registry: names are compared byte for byte and
// any other text is simply not an analysis.

#include <cstdint>
#include <string_view>

#include "core/word_table.h"

namespace om::submission {

enum class Transport : std::uint8_t { Binary, Json };
inline constexpr auto kTransports = make_word_table<Transport>(
    "unknown transport {1} (expected one of: {2})",
    {{Transport::Binary, "binary"}, {Transport::Json, "json"}});

// Json for an analysis with no binary route (the interior ones), Binary for every other text.
Transport default_transport(std::string_view analysis_type);

// True exactly for a known analysis that has a binary route.
bool tile_location_applies(std::string_view analysis_type);

}  // namespace om::submission
