/*
 * Plans facade batches for a range of tiles. plan_facade_batches maps each saved building id to a
 * tile, then plans the tiles in chunks on the worker pool. Each tile's result goes into its own
 * slot, and the slots are appended in tile order. For one tile, plan_tile_facade_batches splits
 * the members into active and inactive buildings. It then either reuses the saved exact batches
 * through facade_batch_policy, or loads the tile's layers and sends the active geometries to the
 * estimate batching or to exact_tile_batches. exact_tile_batches counts sensors on the tile
 * terrain, which a site cell can hold across calls.
 */
#include "surface_batch/facade_batches.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "core/parallel.h"
#include "site/tile_layers.h"
#include "surface_batch/batch_texts.h"
#include "surface_batch/exact_batches.h"
#include "surface_batch/facade_meshes.h"
#include "surface_batch/sensor_estimate.h"

namespace om::surface_batch {
namespace {

// The chunk is min(8, worker_count()), with 0 workers read as 1. With 3 workers, tiles 0..6 go as
// [0,3), [3,6), [6,7).
constexpr std::size_t kMaxChunkTiles = 8;

// Counts only the runs of the cell maker in tile_terrain_answer. A tile without a cell never adds
// to it.
std::atomic<std::uint64_t> g_terrain_fills{0};

// An insertion-ordered set of ids: the order for the answer, the set for lookups.
struct ActiveSet {
  // Holds views into the vector given to the constructor, so that vector must outlive the set.
  std::vector<std::string_view> order;
  std::unordered_set<std::string_view> ids;

  explicit ActiveSet(const std::vector<std::string>& active) {
    order.reserve(active.size());
    for (const std::string& id : active) {
      // A repeated id keeps its first position: {"a","b","a"} gives order {"a","b"}.
      if (ids.insert(id).second) order.push_back(id);
    }
  }
};

// Counts 8 bytes per coordinate and 4 per index over the geometry, context and ground groups,
// skipping absent groups. A mesh with 9 coordinates and 3 indices adds 72 + 12 = 84.
std::uint64_t mesh_bytes(const site::SiteTileLayers& layers) {
  std::uint64_t bytes = 0;
  for (const auto* group : {&layers.geometries, &layers.context, &layers.ground}) {
    if (!*group) continue;
    for (const site::MeshView& mesh : **group) {
      bytes += mesh.coordinates.size() * sizeof(double);
      // A mesh whose indices did not read adds its coordinates only.
      if (mesh.indices) bytes += mesh.indices->size() * sizeof(std::uint32_t);
    }
  }
  return bytes;
}

// The tile's terrain: its site cell (filled at most once, isolated from the pool's other tasks),
// or, for a tile the site keeps no cell for, the layer computed for this call.
site::TileGroundTerrain tile_terrain_answer(const site::SiteState& site, std::uint64_t tile,
                                            const site::SiteTileLayers& layers) {
  // The cell is null both when the site has no terrain layer and when that layer has no cell for
  // this tile.
  const site::TileGroundCell* cell = site.layers.terrain ? site.layers.terrain->tile_cell(tile) : nullptr;
  // Without a cell the terrain is rebuilt on every call and g_terrain_fills is left alone.
  if (cell == nullptr) return tile_ground_terrain(layers.ground);
  return cell->get([&] {
    site::TileGroundTerrain made;
    run_isolated([&] { made = tile_ground_terrain(layers.ground); });
    // Runs only inside the maker passed to get, so it counts fills and not lookups.
    g_terrain_fills.fetch_add(1, std::memory_order_relaxed);
    return made;
  });
}

// Every selected mesh must convert, and the first conversion refusal is the answer. A refusing
// terrain also fails. An absent terrain (neither a text nor a mesh) leaves the sampler empty, and
// sensors are counted without one.
Result<std::vector<FacadeBatch>, std::string> exact_tile_batches(const site::SiteState& site, std::uint64_t tile,
                                                                 const ExactFacadePolicy& policy,
                                                                 const site::SiteTileLayers& layers,
                                                                 std::vector<const site::MeshView*> selected,
                                                                 std::optional<double> cap) {
  std::vector<BatchMesh> meshes;
  meshes.reserve(selected.size());
  for (const site::MeshView* member : selected) {
    auto mesh = member_batch_mesh(*member);
    if (!mesh) return fail(std::move(mesh).error());
    meshes.push_back(std::move(mesh).value());
  }
  const site::TileGroundTerrain terrain = tile_terrain_answer(site, tile, layers);
  std::optional<terrain::TerrainSampler> sampler;
  if (const auto* refusal = std::get_if<std::string>(&terrain)) return fail(*refusal);
  if (const auto* mesh = std::get_if<hash::TerrainMesh>(&terrain)) {
    // A merged terrain with no coordinates or no indices, or one the sampler builder rejects,
    // fails with the same prepared-terrain text.
    if (mesh->coordinates.empty() || mesh->indices.empty()) return fail(batch_text(BatchText::PreparedTerrain));
    sampler = terrain::build_terrain_sampler(mesh->coordinates, mesh->indices);
    if (!sampler) return fail(batch_text(BatchText::PreparedTerrain));
  }
  auto batches = exact_sensor_batches(std::move(meshes), policy.params, sampler ? &*sampler : nullptr,
                                      policy.auto_align, policy.work_budget, cap);
  if (!batches) return fail(batches.error().message());
  std::vector<FacadeBatch> out;
  out.reserve(batches.value().size());
  for (ExactSurfaceBatch& b : batches.value()) {
    // Exact batches always carry their sensor count and never a key; the key is kept only for
    // reused saved batches.
    out.push_back({b.sensor_count, std::move(b.building_ids), std::nullopt, tile});
  }
  return out;
}

}  // namespace

std::uint64_t tile_ground_terrain_fills() { return g_terrain_fills.load(std::memory_order_relaxed); }

// Saved ownership applies only when the owner map is given and non-empty. A member found in it is
// active only in its owner tile, even when this tile's core holds it. Example: owners {x→3}, tile
// 5, x in core → x is inactive. Members the map lacks fall back to the core test. A repeated
// member is placed once for each repeat.
TileOwnership split_tile_ownership(std::uint64_t tile, const site::IdList& members, const site::IdList& core,
                                   const SavedOwners* owners) {
  const std::unordered_set<std::string_view> core_ids(core.begin(), core.end());
  const bool by_saved = owners != nullptr && !owners->empty();
  TileOwnership out;
  for (const std::string_view id : members) {
    bool active = false;
    // When by_saved is false the default iterator is built but never compared or dereferenced.
    const auto owner = by_saved ? owners->find(id) : SavedOwners::const_iterator{};
    if (by_saved && owner != owners->end()) {
      active = owner->second == tile;
    } else {
      active = core_ids.contains(id);
    }
    (active ? out.active : out.inactive).emplace_back(id);
  }
  return out;
}

// The cap is checked first: legacy refuses any cap, and exact refuses a cap that
// exact_batch_policy rejects. Only then does an empty active list give no batches, so saved
// batches are not checked in that case. Exact returns the saved batches in their given order with
// their own ids, repeats included. Legacy borrows the buildings' coordinates and indices, which
// must outlive this call.
Result<std::vector<FacadeBatch>, std::string> facade_batch_policy(
    std::uint64_t tile, std::span<const std::string_view> active, const FacadeBatchPolicy& policy,
    std::span<const SavedFacadeBatch* const> tile_saved, std::span<const EstimateBuildingView> legacy_buildings,
    std::optional<double> max_sensors_per_job) {
  const auto* legacy = std::get_if<LegacyFacadePolicy>(&policy);
  if (max_sensors_per_job) {
    if (legacy != nullptr) return fail(batch_text(BatchText::LegacyCap));
    if (auto p = exact_batch_policy(max_sensors_per_job); !p) return fail(p.error().message());
  }
  std::vector<FacadeBatch> out;
  if (active.empty()) return out;
  if (legacy == nullptr) {
    std::unordered_set<std::string_view> united;
    for (const SavedFacadeBatch* saved : tile_saved) {
      // Every batch handed in must be on this tile; one on another tile fails the whole call.
      if (saved->tile_index != tile) {
        return fail(batch_text(BatchText::SavedElsewhere, {.text = saved->key, .a = saved->tile_index, .b = tile}));
      }
      united.insert(saved->active_ids.begin(), saved->active_ids.end());
      out.push_back({saved->sensor_count, std::vector<std::string>(saved->active_ids.begin(), saved->active_ids.end()),
                     std::string(saved->key), tile});
    }
    const std::unordered_set<std::string_view> wanted(active.begin(), active.end());
    // Equal sizes plus every united id in wanted means the two sets are equal. Order and repeats
    // in either list play no part.
    const bool same = united.size() == wanted.size() &&
                      std::all_of(united.begin(), united.end(), [&](std::string_view id) { return wanted.contains(id); });
    if (!same) return fail(batch_text(BatchText::SavedMembership));
    return out;
  }
  std::vector<EstimateBuilding> buildings;
  buildings.reserve(legacy_buildings.size());
  // The new building spans point into the view's own index vector, not a copy.
  for (const EstimateBuildingView& b : legacy_buildings) buildings.push_back({b.id, b.coordinates, b.indices});
  for (auto& ids : batch_by_sensor_estimate(buildings, legacy->grid_size, legacy->max_estimated_sensors)) {
    out.push_back({std::nullopt, std::move(ids), std::nullopt, tile});
  }
  return out;
}

// No active buildings return no batches before any layer read or cap check. With the exact policy
// and `saved` given, the tile never reads its layers. A given but empty list then has no ids to
// unite, so any tile with active buildings fails the membership check.
Result<std::vector<FacadeBatch>, std::string> plan_tile_facade_batches(
    const site::SiteState& site, std::uint64_t tile, const FacadeBatchPolicy& policy,
    std::optional<std::span<const SavedFacadeBatch>> saved, const SavedOwners* owners,
    std::optional<double> max_sensors_per_job, std::uint64_t* layer_bytes) {
  auto assignment = site::tile_assignment(site.assignment, tile);
  if (!assignment) return fail(assignment.error().message());
  const TileOwnership ownership =
      split_tile_ownership(tile, assignment.value().members, assignment.value().core, owners);
  if (ownership.active.empty()) return std::vector<FacadeBatch>{};
  std::vector<const SavedFacadeBatch*> tile_saved;
  // Keeps only the saved batches on this tile, in saved order.
  if (saved) {
    for (const SavedFacadeBatch& s : *saved) {
      if (s.tile_index == tile) tile_saved.push_back(&s);
    }
  }
  const ActiveSet active(ownership.active);
  const auto* exact = std::get_if<ExactFacadePolicy>(&policy);
  if (exact != nullptr && saved) {
    return facade_batch_policy(tile, active.order, policy, tile_saved, {}, max_sensors_per_job);
  }
  auto layers = site::site_tile_layers(site, tile, site::LayerSelection::GeometriesAndTerrain);
  if (!layers) return fail(std::move(layers).error());
  // Added as soon as the layers are read, even if the planning later fails.
  if (layer_bytes) *layer_bytes += mesh_bytes(layers.value());
  std::vector<const site::MeshView*> selected;
  if (layers.value().geometries) {
    for (const site::MeshView& member : *layers.value().geometries) {
      // Selection follows the layer's order, not the active order. An active id with no geometry
      // in the layer is simply left out.
      if (active.ids.contains(member.id)) selected.push_back(&member);
    }
  }
  if (exact == nullptr) {
    std::vector<EstimateBuildingView> buildings;
    buildings.reserve(selected.size());
    for (const site::MeshView* member : selected) {
      EstimateBuildingView& b = buildings.emplace_back();
      b.id = member->id;
      b.coordinates = member->coordinates;
      // Indices are widened from u32 to i64. A member without readable indices keeps an empty
      // list, which the estimate scores as 0.0.
      if (member->indices) b.indices.assign(member->indices->begin(), member->indices->end());
    }
    // `buildings` lives until this call returns, and the legacy path copies out only id strings,
    // so the borrowed spans stay valid.
    return facade_batch_policy(tile, active.order, policy, {}, buildings, max_sensors_per_job);
  }
  return exact_tile_batches(site, tile, *exact, layers.value(), std::move(selected), max_sensors_per_job);
}

// start == end gives an empty plan. Each tile is planned independently, so a tile's answer does
// not depend on the chunking.
Result<FacadeBatchPlan, std::string> plan_facade_batches(const site::SiteState& site, std::uint64_t start,
                                                         std::uint64_t end, const FacadeBatchPolicy& policy,
                                                         std::optional<std::span<const SavedFacadeBatch>> saved,
                                                         std::optional<double> max_sensors_per_job,
                                                         std::uint64_t* layer_bytes) {
  const std::uint64_t count = site.assignment.tile_count();
  // end may equal the tile count; end past it, or start past end, fails with all three numbers in
  // the text.
  if (!(start <= end && end <= count)) {
    return fail(batch_text(BatchText::FacadeRange, {.a = start, .b = end, .c = count}));
  }
  SavedOwners owners;
  if (saved) {
    for (const SavedFacadeBatch& s : *saved) {
      // try_emplace keeps the first saved batch's tile when several batches name the same id.
      for (const std::string_view id : s.active_ids) owners.try_emplace(id, s.tile_index);
    }
  }
  // Without `saved` the owner map is null and every tile decides by its core alone.
  const SavedOwners* owner_map = saved ? &owners : nullptr;
  const std::size_t workers = worker_count();
  const std::size_t chunk = std::min(kMaxChunkTiles, workers == 0 ? std::size_t{1} : workers);
  FacadeBatchPlan plan;
  for (std::uint64_t first = start; first < end;) {
    const std::uint64_t last = std::min<std::uint64_t>(end, first + chunk);
    const auto n = static_cast<std::size_t>(last - first);
    std::vector<std::optional<Result<std::vector<FacadeBatch>, std::string>>> slots(n);
    std::vector<std::uint64_t> bytes(n, 0);
    // Each task writes only its own slot and its own bytes entry, so the tasks share nothing they
    // change. A one-tile chunk runs on the calling thread.
    parallel_for(n == 1 ? ExecutionPolicy::Sequential : ExecutionPolicy::Parallel, n, [&](std::size_t i) {
      slots[i].emplace(
          plan_tile_facade_batches(site, first + i, policy, saved, owner_map, max_sensors_per_job, &bytes[i]));
    });
    // Bytes of the whole chunk are added before its results are checked, including tiles after a
    // failing one.
    if (layer_bytes) {
      for (const std::uint64_t b : bytes) *layer_bytes += b;
    }
    for (auto& slot : slots) {
      // The first failing slot in tile order is returned. Every tile of that chunk has already
      // run, but no later chunk starts.
      if (!*slot) return fail(std::move(*slot).error());
      for (FacadeBatch& b : slot->value()) plan.push_back(std::move(b));
    }
    first = last;
  }
  return plan;
}

}  // namespace om::surface_batch
