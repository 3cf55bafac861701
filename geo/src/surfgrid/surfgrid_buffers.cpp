#include "surfgrid/surfgrid_buffers.h"

#include <limits>

#include "core/message.h"
#include "hash/content_hash.h"
#include "hash/layout_hash.h"

namespace om::surfgrid {

Result<std::optional<std::string>, SurfgridError> optional_terrain_hash(
    const std::optional<hash::TerrainEntry>& terrain) {
  if (!terrain) return std::optional<std::string>{};
  auto digest = hash::entity_mesh_digest(terrain->coordinates, terrain->indices);
  if (!digest) return fail(SurfgridError::message_of(digest.error().message()));
  return std::optional<std::string>{hash::hex_digest(digest.value())};
}

Result<std::string, SurfgridError> synthesis_layout_hash(const std::vector<std::string>& entity_hashes,
                                                         const std::optional<hash::TerrainEntry>& terrain,
                                                         const SurfgridParams& params) {
  auto terrain_hash = optional_terrain_hash(terrain);
  if (!terrain_hash) return fail(std::move(terrain_hash).error());
  std::vector<std::string_view> views(entity_hashes.begin(), entity_hashes.end());
  std::optional<std::string_view> t;
  if (terrain_hash.value()) t = *terrain_hash.value();
  auto layout = hash::sensor_layout_digest(views, t, params);
  if (!layout) return fail(SurfgridError::message_of(layout.error().message()));
  return std::move(layout).value();
}

Result<FlatCellTris, SurfgridError> flatten_cell_tris(const std::vector<std::vector<float>>& lists) {
  FlatCellTris flat;
  flat.offsets.reserve(lists.size() + 1);
  flat.offsets.push_back(0);
  std::uint64_t total = 0;
  for (const auto& list : lists) {
    if (list.size() % 9 != 0) {
      return fail(SurfgridError::message_of(format_message(
          "cell triangle span {0} is not a multiple of 9", {std::uint64_t{list.size()}})));
    }
    total += list.size();
    if (total > std::numeric_limits<std::uint32_t>::max()) {
      return fail(SurfgridError::message_of(
          format_message("cell triangle scalar count {0} exceeds 2**32-1", {total})));
    }
    flat.offsets.push_back(static_cast<std::uint32_t>(total));
  }
  flat.scalars.reserve(total);
  for (const auto& list : lists) flat.scalars.insert(flat.scalars.end(), list.begin(), list.end());
  return flat;
}

std::vector<double> flatten_triples(const std::vector<std::array<double, 3>>& triples) {
  std::vector<double> flat;
  flat.reserve(3 * triples.size());
  for (const auto& t : triples) flat.insert(flat.end(), t.begin(), t.end());
  return flat;
}

}  // namespace om::surfgrid
