/*
 * Builds one tile's layer views from a built site. Packed site coordinates are mapped into the
 * tile's frame, and each view gets its slim indices, its kept-document object text and its
 * once-only hash cell. `site_tile_layers` checks the tile index and then fills geometries,
 * context, ground and text layers according to the selection. `GroupValue::read` parses layer
 * texts into documents owned by the value. `cached_value` memoizes one such value per order in a
 * `GroupTexts`: JS texts sorted by key, or JSON texts in stored order.
 */
#include "site/tile_layers.h"

#include <algorithm>
#include <unordered_map>

#include "core/message.h"
#include "json/js_writer.h"
#include "json/json_reader.h"
#include "site/mesh_leaf.h"
#include "wire/wire_index.h"

namespace om::site {

namespace {

constexpr std::string_view kEmptyObject = "{}";

// Every text the site keeps is compact, so an object's text starts with its brace.
std::string_view object_or_empty(std::string_view text) {
  // Any text not starting with '{', such as an empty text or a number, becomes "{}".
  return !text.empty() && text.front() == '{' ? text : kEmptyObject;
}

// For example, group "geometries" and id A give "geometries: the prepared site names A but the
// group does not hold it".
std::string missing_member(std::string_view group, std::string_view id) {
  std::string text(group);
  text += ": the prepared site names ";
  text += id;
  text += " but the group does not hold it";
  return text;
}

const MeshHashCell* cell_at(const std::vector<MeshHashCells>& cells, std::uint64_t tile,
                            std::size_t position) {
  // Null when the group has no cells (built without slims) or the tile's list is shorter than
  // `position`.
  if (tile >= cells.size() || position >= cells[tile].size()) return nullptr;
  return &cells[tile][position];
}

// Position of `entity` in a tile's ascending list: where its cell sits.
std::size_t position_in(const EntityList& list, std::uint64_t entity) {
  // Cells are laid out by position in the ascending index list, so for list {2, 5, 9} entity 5
  // sits at position 1.
  return static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), entity) -
                                  list.begin());
}

// The sibling `indices` of a terrain entry whose own indices are empty, when it reads.
std::optional<std::vector<std::uint32_t>> sibling_indices(
    std::span<const terrain::JsonMember> siblings) {
  for (const terrain::JsonMember& member : siblings) {
    // The first member keyed "indices" decides; any later one is ignored.
    if (member.key != "indices") continue;
    // An `array_size` that reads as false gives no indices without parsing.
    if (!member.value.array_size) return std::nullopt;
    auto parsed = json::parse(member.value.text);
    if (!parsed) return std::nullopt;
    auto indices = wire::indices_from_json(parsed.value().root());
    if (!indices) return std::nullopt;
    return std::move(indices).value();
  }
  return std::nullopt;
}

// The same walk for both groups, each with its own frame rule; a context entity with an empty
// packed range carries no indices.
Result<std::vector<MeshView>, std::string> member_views(const MemberGroup& group,
                                                        const SiteTile& frame,
                                                        std::uint64_t tile) {
  EntityList order = group.list;
  // A sorted copy sets the views' order, while each cell is still found by the entity's place in
  // the unsorted, ascending list.
  sort_mesh_ids(order, group.packed.ids);
  std::vector<MeshView> views;
  views.reserve(order.size());
  for (std::uint64_t entity : order) {
    const std::string& id = group.packed.ids[entity];
    const std::string* stored = group.document ? group.document->find(id) : nullptr;
    // The first id missing in sorted order refuses the whole group.
    if (stored == nullptr) return fail(missing_member(group.name, id));
    MeshView& view = views.emplace_back();
    view.id = id;
    const std::span<const double> packed = group.packed.range(entity);
    if (group.context) {
      map_context_coordinates(packed, frame, view.coordinates);
      // A context entity with an empty packed range gets empty coordinates and no indices.
      if (!packed.empty()) view.indices = group.slim[entity].indices;
    } else {
      map_building_coordinates(packed, frame, view.coordinates);
      view.indices = group.slim[entity].indices;
    }
    view.entry.object_text = object_or_empty(*stored);
    view.cell = cell_at(group.cells, tile, position_in(group.list, entity));
  }
  return views;
}

std::vector<MeshView> ground_views(const SiteTileTerrain& terrain, const SiteTile& frame,
                                   std::uint64_t tile) {
  std::vector<MeshView> views;
  // A tile past the sliced tiles has no ground views.
  if (tile >= terrain.tile_terrain.tiles.size()) return views;
  const std::vector<terrain::TileTerrainEntry>& entries = terrain.tile_terrain.tiles[tile];
  std::vector<const terrain::TileTerrainEntry*> order;
  order.reserve(entries.size());
  for (const auto& entry : entries) order.push_back(&entry);
  // Stable, so entries with equal keys keep their slicing order.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return json::utf16_less(a->key, b->key);
  });
  views.reserve(order.size());
  for (const terrain::TileTerrainEntry* entry : order) {
    MeshView& view = views.emplace_back();
    view.id = entry->key;
    // A verbatim entry carries only its object text: no coordinates, no indices and no cell.
    if (entry->verbatim) {
      view.entry.object_text = object_or_empty(entry->verbatim->text);
      continue;
    }
    map_terrain_coordinates(entry->coordinates, frame, view.coordinates);
    // The entry's own indices win; the sibling `indices` member is read only when these are empty.
    if (!entry->indices.empty()) {
      view.indices = entry->indices;
    } else {
      view.indices = sibling_indices(entry->siblings);
    }
    // The view borrows the terrain entry's members, so it must not outlive the site's terrain.
    view.entry.members = std::span<const terrain::JsonMember>(entry->siblings);
  }
  return views;
}

template <class Map>
void map_triples(std::span<const double> values, std::vector<double>& out, Map&& map) {
  // A trailing partial triple is dropped (7 values give 6); z passes through unchanged.
  const std::size_t whole = values.size() - values.size() % 3;
  out.resize(whole);
  for (std::size_t i = 0; i < whole; i += 3) {
    out[i] = map.x(values[i]);
    out[i + 1] = map.y(values[i + 1]);
    out[i + 2] = values[i + 2];
  }
}

}  // namespace

void map_building_coordinates(std::span<const double> site, const SiteTile& tile,
                              std::vector<double>& out) {
  map_triples(site, out, terrain::TileAffine{tile.scale, tile.dx, tile.dy});
}

void map_context_coordinates(std::span<const double> site, const SiteTile& tile,
                             std::vector<double>& out) {
  // Scale and shift apply to every triple: with s = 2, dx = 1 and dy = -3, the point (3, 4) maps
  // to (7, 1).
  struct Always {
    double s, dx, dy;
    double x(double v) const { return v * s + dx; }
    double y(double v) const { return v + dy; }
  };
  map_triples(site, out, Always{tile.scale, tile.dx, tile.dy});
}

void map_terrain_coordinates(std::span<const double> translated, const SiteTile& tile,
                             std::vector<double>& out) {
  // Terrain is already moved to the tile's south-west core corner, so only the x scale is left to
  // apply.
  struct ScaleOnly {
    double s;
    double x(double v) const { return v * s; }
    double y(double v) const { return v; }
  };
  map_triples(translated, out, ScaleOnly{tile.scale});
}

// Dereferences the slim vector and indexes the tile's list unchecked, so the caller must know the
// slims exist and the tile is in range.
MemberGroup member_group(const SiteState& state, std::uint64_t tile, bool context) {
  const SiteAssignment& site = state.assignment;
  if (context) {
    return {"context-geometry", site.context_geometry, site.context[tile],
            *state.layers.context_slim, state.context_document, state.layers.context_cells,
            true};
  }
  return {"geometries", site.buildings, site.members[tile], *state.layers.geometries_slim,
          state.geometries_document, state.layers.geometries_cells, false};
}

Status<std::string> check_tile_range(std::uint64_t start, std::uint64_t end, std::size_t count) {
  // An empty range is accepted: 3..3 over 3 tiles passes, while 2..5 over 4 tiles is refused.
  if (start <= end && end <= count) return Ok{};
  return fail(format_message(
      "tiles {0}..{1} are not a range of the {2} tiles the site was assigned over",
      {std::uint64_t{start}, std::uint64_t{end}, std::uint64_t{count}}));
}

Result<SiteTileLayers, std::string> site_tile_layers(const SiteState& state, std::uint64_t tile,
                                                     LayerSelection selection) {
  const std::size_t count = state.assignment.tile_count();
  if (tile >= count) {
    return fail(format_message("tile index {0} is outside the {1} tiles",
                               {std::uint64_t{tile}, std::uint64_t{count}}));
  }
  SiteTileLayers layers;
  const bool all = selection == LayerSelection::All;
  const SiteTile& frame = state.assignment.tiles[tile];
  // `TerrainOnly` skips geometries; any selection other than `All` keeps geometries but skips
  // context and the text layers.
  if (selection != LayerSelection::TerrainOnly && state.layers.geometries_slim) {
    auto views = member_views(member_group(state, tile, false), frame, tile);
    if (!views) return fail(std::move(views).error());
    layers.geometries = std::move(views).value();
  }
  if (all && state.layers.context_slim) {
    auto views = member_views(member_group(state, tile, true), frame, tile);
    if (!views) return fail(std::move(views).error());
    layers.context = std::move(views).value();
  }
  // Ground views are built for every selection whenever the site has terrain.
  if (state.layers.terrain) {
    layers.ground = ground_views(*state.layers.terrain, frame, tile);
  }
  if (all) {
    // The layers point into the site's state and borrow it rather than copying the texts.
    if (state.layers.vegetation_texts && tile < state.layers.vegetation_texts->size()) {
      layers.vegetation.texts = &(*state.layers.vegetation_texts)[tile];
    }
    if (state.layers.ground_material_texts && tile < state.layers.ground_material_texts->size()) {
      layers.ground_materials.texts = &(*state.layers.ground_material_texts)[tile];
    }
  }
  return layers;
}

Result<std::unique_ptr<const GroupValue>, std::string> GroupValue::read(
    std::span<const LayerTextEntry* const> entries, bool js_texts) {
  auto value = std::make_unique<GroupValue>();
  // Reserved up front: each member's value points at its document, which must not move.
  value->documents_.reserve(entries.size());
  value->members_.reserve(entries.size());
  // Keys are views into the callers' entries. A repeated key keeps its first place and takes the
  // later value, and the earlier document stays unused in `documents_`.
  std::unordered_map<std::string_view, std::size_t> placed;
  for (const LayerTextEntry* entry : entries) {
    const std::string& source = js_texts ? entry->js_text : entry->json_text;
    auto parsed = json::parse(source);
    // The parse refusal names the entry's key first.
    if (!parsed) return fail(entry->key + ": " + parsed.error().message());
    json::Document& document = value->documents_.emplace_back(std::move(parsed).value());
    const json::Member member{entry->key, document.root()};
    auto [found, inserted] = placed.try_emplace(entry->key, value->members_.size());
    if (inserted) {
      value->members_.push_back(member);
    } else {
      value->members_[found->second] = member;
    }
  }
  return std::unique_ptr<const GroupValue>(std::move(value));
}

namespace {

Result<const GroupValue*, std::string> cached_value(std::unique_ptr<const GroupValue>& cache,
                                                    const TileLayerTexts& texts, bool sorted) {
  // Only a successful read fills the cache, so a refused read is parsed again on the next call.
  if (cache) return cache.get();
  std::vector<const LayerTextEntry*> order;
  order.reserve(texts.entries.size());
  for (const LayerTextEntry& entry : texts.entries) order.push_back(&entry);
  // Sorted order pairs with JS texts, whose keys are in UTF-16 order at every level; stored order
  // pairs with plain JSON texts.
  if (sorted) {
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
      return json::utf16_less(a->key, b->key);
    });
  }
  auto value = GroupValue::read(order, sorted);
  if (!value) return fail(std::move(value).error());
  cache = std::move(value).value();
  return cache.get();
}

}  // namespace

Result<const GroupValue*, std::string> group_value_sorted(GroupTexts& group) {
  return cached_value(group.sorted, *group.texts, true);
}

Result<const GroupValue*, std::string> group_value_in_order(GroupTexts& group) {
  return cached_value(group.in_order, *group.texts, false);
}

}  // namespace om::site
