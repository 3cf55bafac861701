#include "site/tile_identity.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "hash/content_hash.h"
#include "site/mesh_leaf.h"

namespace om::site {

namespace {

bool non_empty(const std::optional<std::vector<MeshView>>& layer) {
  return layer && !layer->empty();
}

template <class T>
bool non_empty_at(const std::optional<std::vector<T>>& per_tile, std::uint64_t tile) {
  return per_tile && tile < per_tile->size() && !(*per_tile)[tile].entries.empty();
}

// Two lowercase hex digits for every byte value.
constexpr std::array<char, 512> kHexPairs = [] {
  constexpr char digits[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (std::size_t b = 0; b < 256; ++b) {
    pairs[2 * b] = digits[b >> 4];
    pairs[2 * b + 1] = digits[b & 15];
  }
  return pairs;
}();

// The tile-level roll-up of present digests, as `compose_group_hash` makes it from their hex
// texts: lowercase hex keeps the bytes' order, so the digests sort as their texts would.
std::string compose_digests(std::vector<hash::Digest>& digests) {
  if (digests.empty()) return {};
  // Byte order, decided almost always by the first eight bytes read as one big-endian word; the
  // small keys move instead of the digests.
  struct Key {
    std::uint64_t head;
    std::size_t index;
  };
  std::vector<Key> keys(digests.size());
  for (std::size_t i = 0; i < digests.size(); ++i) {
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < 8; ++b) head = head << 8 | digests[i][b];
    keys[i] = {head, i};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    return std::memcmp(digests[a.index].data(), digests[b.index].data(), 32) < 0;
  });
  std::string children(digests.size() * 64, '\0');
  char* out = children.data();
  for (const Key& key : keys) {
    for (std::uint8_t byte : digests[key.index]) {
      std::memcpy(out, kHexPairs.data() + 2 * byte, 2);
      out += 2;
    }
  }
  hash::Sha256 h;
  h.update(hash::DomainTag::kTile);
  h.update_u64_le(digests.size());
  h.update(children);
  return hash::hex_digest(h.finish());
}

// The geometries or context of one tile read straight from the site: a filled cell is read
// without moving its mesh; an empty one is filled from the mesh moved exactly as
// `site_tile_layers` moves it, so whichever answer reaches a cell first fills it alike. Walks the
// tile's list in index order (the roll-up does not depend on it). False when the kept document
// misses a member: the caller then asks `site_tile_layers` for its refusal.
bool group_hash(const MemberGroup& group, const SiteTile& frame, std::uint64_t tile,
                std::string& hash) {
  std::vector<hash::Digest> digests;
  digests.reserve(group.list.size());
  bool complete = true;
  std::vector<double> moved;
  for (std::size_t position = 0; position < group.list.size(); ++position) {
    const std::uint64_t entity = group.list[position];
    const MeshHashCell* cell = tile < group.cells.size() && position < group.cells[tile].size()
                                   ? &group.cells[tile][position]
                                   : nullptr;
    // A built site's kept document holds every packed id (the group reading refuses it
    // otherwise), so the lookup, a cache miss into a site-wide map, guards hand-made states
    // only: it is made until the member's cell is filled, and a refused member's never is.
    if ((cell == nullptr || !cell->filled()) &&
        (!group.document || group.document->find(group.packed.ids[entity]) == nullptr)) {
      return false;
    }
    if (!complete) continue;  // the hash is gone, but a later member may still refuse
    const auto make = [&]() -> std::optional<hash::Digest> {
      const std::span<const double> values = group.packed.range(entity);
      const auto& indices = group.slim[entity].indices;
      if (group.context) {
        if (values.empty()) return std::nullopt;
        map_context_coordinates(values, frame, moved);
      } else {
        map_building_coordinates(values, frame, moved);
      }
      return mesh_digest(moved, indices ? &*indices : nullptr);
    };
    const std::optional<hash::Digest> digest = cell ? cell->get(make) : make();
    if (digest) {
      digests.push_back(*digest);
    } else {
      complete = false;
    }
  }
  if (complete) hash = compose_digests(digests);
  return true;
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
  std::vector<hash::Digest> digests;
  digests.reserve(layer->size());
  for (const MeshView& view : *layer) {
    const std::vector<std::uint32_t>* indices = view.indices ? &*view.indices : nullptr;
    const auto make = [&] { return mesh_digest(view.coordinates, indices); };
    const std::optional<hash::Digest> digest = view.cell ? view.cell->get(make) : make();
    if (!digest) return {};  // one missing leaf leaves the group without a hash
    digests.push_back(*digest);
  }
  return compose_digests(digests);
}

Result<TileIdentity, std::string> tile_identity(const SiteState& state, std::uint64_t tile) {
  if (tile >= state.assignment.tile_count()) {
    auto refused = site_tile_layers(state, tile, LayerSelection::All);
    return fail(std::move(refused).error());
  }
  const SiteAssignment& site = state.assignment;
  const SiteLayers& layers = state.layers;
  const SiteTile& frame = site.tiles[tile];
  TileIdentity identity;
  bool held = true;
  if (layers.geometries_slim) {
    held = group_hash(member_group(state, tile, false), frame, tile, identity.geometries_hash);
    if (!site.members[tile].empty()) identity.present |= kPresentGeometries;
  }
  if (held && layers.context_slim) {
    held = group_hash(member_group(state, tile, true), frame, tile, identity.context_hash);
    if (!site.context[tile].empty()) identity.present |= kPresentContextGeometry;
  }
  if (!held) {
    // A kept document misses a member: the tile's layers name the first one in id order.
    auto refused = site_tile_layers(state, tile, LayerSelection::All);
    if (!refused) return fail(std::move(refused).error());
  }
  if (layers.terrain && tile < layers.terrain->tile_terrain.tiles.size() &&
      !layers.terrain->tile_terrain.tiles[tile].empty()) {
    identity.present |= kPresentGroundGeometry;
  }
  if (non_empty_at(layers.vegetation_texts, tile)) identity.present |= kPresentVegetation;
  if (non_empty_at(layers.ground_material_texts, tile)) {
    identity.present |= kPresentGroundMaterials;
  }
  return identity;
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
