#pragma once
// The second half of building a site: its group documents read once, then every tile's layers
// prepared, giving the state the site keeps.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "site/site_state.h"
#include "tiling/tile_refs.h"
#include "tiling/tiling_config.h"

namespace om::site {

// The five optional group documents as the host handed them (UTF-8 text; absent for a group the
// run does not carry).
struct SiteDocumentTexts {
  std::optional<std::string_view> geometries;
  std::optional<std::string_view> context_geometry;
  std::optional<std::string_view> ground_geometry;
  std::optional<std::string_view> vegetation;
  std::optional<std::string_view> ground_materials;
};

// Reads the documents against the assignment and runs the layer pass. The refusal is the text
// the site's constructor raises as ValueError. Touches no host object.
Result<SiteState, std::string> read_site_groups(SiteAssignment assignment,
                                                std::vector<tiling::Tile> tiles,
                                                const tiling::TilingConfig& config,
                                                const SiteDocumentTexts& documents,
                                                std::string_view polygon,
                                                std::optional<double> terrain_margin_m,
                                                std::shared_ptr<SiteTerrainData> terrain);

}  // namespace om::site
