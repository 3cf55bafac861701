/*
 * The terrain term and the sensor layout hash of a synthesis are computed here, with each
 * WireError re-expressed as a SurfgridError. The terrain mesh is hashed as an entity mesh leaf.
 * Its hex form then joins the entity hashes in sensor_layout_digest.
 */
#include "hash/surfgrid_identity.h"

#include <string_view>

#include "hash/content_hash.h"
#include "hash/layout_hash.h"

namespace om::hash {

Result<std::optional<std::string>, SurfgridError> optional_terrain_hash(
    const std::optional<surfgrid::TerrainEntry>& terrain) {
  if (!terrain) return std::optional<std::string>{};
  auto digest = entity_mesh_digest(terrain->coordinates, terrain->indices);
  // Only the message carries over from the WireError.
  if (!digest) return fail(SurfgridError::message_of(digest.error().message()));
  return std::optional<std::string>{hex_digest(digest.value())};
}

Result<std::string, SurfgridError> synthesis_layout_hash(const std::vector<std::string>& entity_hashes,
                                                         const std::optional<surfgrid::TerrainEntry>& terrain,
                                                         const surfgrid::SurfgridParams& params) {
  auto terrain_hash = optional_terrain_hash(terrain);
  if (!terrain_hash) return fail(std::move(terrain_hash).error());
  // The views borrow `entity_hashes`, which outlives the call below.
  std::vector<std::string_view> views(entity_hashes.begin(), entity_hashes.end());
  std::optional<std::string_view> t;
  // `t` borrows the string held in `terrain_hash`, which stays alive until this function returns.
  if (terrain_hash.value()) t = *terrain_hash.value();
  auto layout = sensor_layout_digest(views, t, params);
  if (!layout) return fail(SurfgridError::message_of(layout.error().message()));
  return std::move(layout).value();
}

}  // namespace om::hash
