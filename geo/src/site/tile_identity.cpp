#include "site/tile_identity.h"

#include "site/mesh_leaf.h"

namespace om::site {

namespace {

bool non_empty(const std::optional<std::vector<MeshView>>& layer) {
  return layer && !layer->empty();
}

}  // namespace

std::uint8_t presence_mask(const SiteTileLayers& layers) {
  std::uint8_t mask = 0;
  if (non_empty(layers.geometries)) mask |= kPresentGeometries;
  if (non_empty(layers.context)) mask |= kPresentContextGeometry;
  if (non_empty(layers.ground)) mask |= kPresentGroundGeometry;
  if (layers.vegetation.non_empty()) mask |= kPresentVegetation;
  if (layers.ground_materials.non_empty()) mask |= kPresentGroundMaterials;
  return mask;
}

std::string layer_group_hash(const std::optional<std::vector<MeshView>>& layer) {
  if (!layer) return {};
  std::vector<std::optional<std::string>> leaves;
  leaves.reserve(layer->size());
  for (const MeshView& view : *layer) {
    const std::vector<std::uint32_t>* indices = view.indices ? &*view.indices : nullptr;
    leaves.push_back(mesh_leaf(view.coordinates, indices, view.cell));
    if (!leaves.back()) return {};  // one missing leaf leaves the group without a hash
  }
  auto hash = compose_group_hash(leaves);
  return hash ? std::move(*hash) : std::string();
}

Result<TileIdentity, std::string> tile_identity(const SiteState& state, std::uint64_t tile) {
  auto layers = site_tile_layers(state, tile, LayerSelection::All);
  if (!layers) return fail(std::move(layers).error());
  const SiteTileLayers& l = layers.value();
  return TileIdentity{presence_mask(l), layer_group_hash(l.geometries),
                      layer_group_hash(l.context)};
}

Result<RangeIdentity, std::string> site_identity(const SiteState& state, std::uint64_t start,
                                                 std::uint64_t end, ExecutionPolicy policy) {
  auto range = check_tile_range(start, end, state.assignment.tile_count());
  if (!range) return fail(std::move(range).error());
  const std::size_t n = static_cast<std::size_t>(end - start);
  std::vector<std::optional<Result<TileIdentity, std::string>>> results(n);
  parallel_for(n > 1 ? policy : ExecutionPolicy::Sequential, n,
               [&](std::size_t i) { results[i].emplace(tile_identity(state, start + i)); });
  RangeIdentity identity;
  identity.present.reserve(n);
  identity.hashes.reserve(2 * n);
  for (auto& result : results) {
    if (!*result) return fail(std::move(*result).error());
    TileIdentity& tile = result->value();
    identity.present.push_back(tile.present);
    identity.hashes.push_back(std::move(tile.geometries_hash));
    identity.hashes.push_back(std::move(tile.context_hash));
  }
  return identity;
}

}  // namespace om::site
