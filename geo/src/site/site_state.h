#pragma once
// What an area run's site keeps once it is built: the assignment of buildings and context to
// tiles, the group documents as read, every tile's prepared layers, and the once-only cells that
// hold each member mesh's digest in each tile's frame. A `SiteState` never changes after it is
// built; only its cells go, each at most once, from empty to filled, so any number of threads may
// answer tiles of one site at once.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "hash/sha256.h"
#include "hash/terrain_merge.h"
#include "terrain/terrain_mesh.h"
#include "terrain/tile_terrain.h"
#include "tiling/tile_refs.h"
#include "tiling/tiling_config.h"

namespace om::site {

// One group of entities packed in the site frame: entity i owns
// coordinates[offsets[i] .. offsets[i + 1]) (x, y, z triples, f64 values counted).
struct PackedGroup {
  std::vector<std::string> ids;
  std::vector<double> coordinates;
  std::vector<std::uint64_t> offsets;  // ids.size() + 1 entries once checked

  std::span<const double> range(std::size_t entity) const {
    return std::span<const double>(coordinates)
        .subspan(offsets[entity], offsets[entity + 1] - offsets[entity]);
  }
};

// One tile's record: its context box in the site frame, the affine into its own frame
// (x' = scale x + dx, y' = y + dy) and the extent of its core box [0, core_x_m) x [0, core_y_m).
struct SiteTile {
  std::string tile_id;
  double x_lo, y_lo, x_hi, y_hi;
  double scale, dx, dy;
  double core_x_m, core_y_m;
};

using EntityList = std::vector<std::uint64_t>;  // entity indices, ascending
using PlanBounds = std::array<double, 4>;       // min_x, min_y, max_x, max_y

// Who belongs to which tile and who owns which building, decided once for the whole grid.
// Every per-tile vector has one entry per tile, in tile order.
struct SiteAssignment {
  PackedGroup buildings;
  PackedGroup context_geometry;
  std::vector<SiteTile> tiles;
  std::vector<EntityList> members;
  std::vector<EntityList> core;
  std::vector<EntityList> shrink_band;
  std::vector<EntityList> demoted;
  std::vector<EntityList> context;  // context_geometry indices, the undecidable ones included
  EntityList undecidable;
  std::vector<std::optional<PlanBounds>> solids_bbox;
  std::vector<std::string> unowned;  // building ids, ascending by building index
  double site_lon = 0.0;
  double site_lat = 0.0;

  std::size_t tile_count() const { return tiles.size(); }
};

// A cell filled at most once; threads meeting at an empty cell wait for the first one's answer.
// Whoever fills a cell from a pool task must run the filling isolated (`run_isolated`), so a
// worker that waits here never picks up a task that waits on the same cell.
template <class T>
class OnceCell {
 public:
  template <class Make>  // Make: () -> T
  const T& get(Make&& make) const {
    if (filled()) return value_;  // skips the once-guard's own bookkeeping on every later read
    std::call_once(once_, [&] {
      value_ = make();
      filled_.store(true, std::memory_order_release);
    });
    return value_;
  }
  // Whether the value has been computed into the cell.
  bool filled() const { return filled_.load(std::memory_order_acquire); }

 private:
  mutable std::once_flag once_;
  mutable T value_{};
  mutable std::atomic<bool> filled_{false};
};

// A mesh's digest in one tile's frame, or the mark that the mesh has none.
using MeshHashCell = OnceCell<std::optional<hash::Digest>>;

// The cells of one tile's list (members, context entries or terrain entries), by position.
class MeshHashCells {
 public:
  MeshHashCells() = default;
  explicit MeshHashCells(std::size_t count)
      : cells_(count ? std::make_unique<MeshHashCell[]>(count) : nullptr), count_(count) {}

  std::size_t size() const { return count_; }
  const MeshHashCell& operator[](std::size_t i) const { return cells_[i]; }

 private:
  std::unique_ptr<MeshHashCell[]> cells_;
  std::size_t count_ = 0;
};

// One id's mesh without its coordinates: its other members as JS-dialect texts, sorted by key
// in UTF-16 code-unit order, and its triangle indices when they read.
struct SlimMember {
  std::string key;
  std::string js_text;
};

struct SlimMesh {
  std::vector<SlimMember> members;
  std::optional<std::vector<std::uint32_t>> indices;  // a multiple of 3 long when present
};

// A group document as the site keeps it: top-level entries in document order (a repeated key
// keeps its first place and its last value), each value as compact JSON text; packed ids have
// lost their `coordinates` and `indices`.
class KeptDocument {
 public:
  struct Entry {
    std::string key;
    std::string json_text;
  };

  // Inserts or replaces (a replaced entry keeps its place).
  void put(std::string key, std::string json_text) {
    auto found = index_.find(key);
    if (found != index_.end()) {
      entries_[found->second].json_text = std::move(json_text);
      return;
    }
    index_.emplace(key, entries_.size());
    entries_.push_back({std::move(key), std::move(json_text)});
  }
  const std::string* find(std::string_view key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].json_text;
  }
  std::span<const Entry> entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  // Looked up by string_view, without building a string per lookup.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

// One vegetation feature or ground-material layer of a tile, written once when the site is built.
struct LayerTextEntry {
  std::string key;
  std::string js_text;    // JS dialect: keys in UTF-16 order at every level
  std::string json_text;  // plain compact JSON, keys in stored order
};

struct TileLayerTexts {
  std::vector<LayerTextEntry> entries;
  std::string layer_hash;  // ground materials: the tile's layer hash or ""; vegetation: ""
};

// Every tile's terrain, translated to the tile's south-west core corner but not yet scaled in x.
// Shared between the sites (and the terrain handle's cache) that were sliced alike.
// A tile's ground as one terrain mesh, as the facade planner makes it: no terrain, the refusal
// text of a ground member or of the merge, or the merged mesh.
using TileGroundTerrain = std::variant<std::monostate, std::string, hash::TerrainMesh>;
using TileGroundCell = OnceCell<TileGroundTerrain>;

struct SiteTileTerrain {
  terrain::TileTerrain tile_terrain;
  std::vector<MeshHashCells> entry_cells;  // per tile, one per terrain entry
  // Per tile, filled by the facade planner at most once and kept for the terrain's life (a
  // refusal too). Sites share it only when sliced alike, that is with equal tiles and x scales,
  // so every site sharing it sees the same ground in each tile's frame.
  std::unique_ptr<TileGroundCell[]> tile_cells;
  std::size_t tile_cell_count = 0;

  const TileGroundCell* tile_cell(std::uint64_t tile) const {
    return tile < tile_cell_count ? &tile_cells[tile] : nullptr;
  }
};

struct SiteLayers {
  std::vector<MeshHashCells> geometries_cells;  // per tile over `members`; empty without slims
  std::vector<MeshHashCells> context_cells;     // per tile over `context`; empty without slims
  std::optional<std::vector<SlimMesh>> geometries_slim;  // one per building id
  std::optional<std::vector<SlimMesh>> context_slim;     // one per context id
  std::optional<std::vector<TileLayerTexts>> vegetation_texts;
  std::optional<std::vector<TileLayerTexts>> ground_material_texts;
  std::shared_ptr<const SiteTileTerrain> terrain;  // null: the site has no terrain
};

// Everything a built site keeps. The ground-geometry, vegetation and ground-materials documents
// are consumed by the layer pass, so only the two kept documents remain.
struct SiteState {
  SiteAssignment assignment;
  std::vector<tiling::Tile> tiles;
  SiteLayers layers;
  std::optional<KeptDocument> geometries_document;
  std::optional<KeptDocument> context_document;
  tiling::TilingConfig config{};
};

// What a terrain handle's cached slicing was made for.
struct TerrainSliceKey {
  std::optional<double> terrain_margin_m;
  std::vector<tiling::Tile> tiles;
  std::vector<std::optional<terrain::PlanBox>> solids;
  std::vector<double> x_scales;
  tiling::TilingConfig config{};
};

struct TerrainSliceCache {
  TerrainSliceKey key;
  std::shared_ptr<const SiteTileTerrain> terrain;
};

// One terrain document read once for any number of sites. Only `slice_cache` changes, under
// `slice_mutex`.
struct SiteTerrainData {
  std::vector<terrain::PreparedTerrainMesh> prepared;
  std::optional<std::string> read_error;
  std::optional<std::string> group_hash;
  std::mutex slice_mutex;
  std::optional<TerrainSliceCache> slice_cache;
  std::uint64_t slicings = 0;  // slicings made for sites over this terrain, under `slice_mutex`
};

}  // namespace om::site
