#include "site/site_groups.h"

namespace om::site {

// Placeholder until the group reading and the layer pass land: the site keeps its assignment
// and no layers.
Result<SiteState, std::string> read_site_groups(SiteAssignment assignment,
                                                std::vector<tiling::Tile> tiles,
                                                const tiling::TilingConfig& config,
                                                const SiteDocumentTexts& /*documents*/,
                                                std::string_view /*polygon*/,
                                                std::optional<double> /*terrain_margin_m*/,
                                                std::shared_ptr<SiteTerrainData> /*terrain*/) {
  SiteState state;
  state.assignment = std::move(assignment);
  state.tiles = std::move(tiles);
  state.config = config;
  return state;
}

}  // namespace om::site
