/*
 * Builds `SiteState` values by hand for the tile-layer tests, without running the assignment or
 * layer passes. Calls to `tile()` grow the tile list, and `building()` and `context()` pack meshes
 * into a shared group and record their membership per tile. `build()` then copies that assignment,
 * sorts each tile's member lists, and derives the slim meshes, kept documents and per-member cells
 * from the recorded meshes. The options `no_geometries`, `no_context`, `forget` and the text and
 * terrain setters only change what `build()` derives. Tiles must be added before any mesh that
 * names them, and the builder can be built again after more calls.
 */
#pragma once
// Hand-built site states for the tile-layer and identity tests: tiles with chosen affines,
// buildings and context entities with their slim meshes and document entries, memberships set by
// the test, and the cells the layer pass would make.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "site/site_state.h"

namespace om::site::testing {

// One mesh as a test states it: its id, flat x, y, z coordinates, optional indices and the text
// its kept document holds for the id. Indices default to one triangle, and `std::nullopt` gives a
// mesh with no indices.
struct TestMesh {
  std::string id;
  std::vector<double> coordinates;  // site frame
  std::optional<std::vector<std::uint32_t>> indices = std::vector<std::uint32_t>{0, 1, 2};
  std::string document = "{}";  // the kept document's value for the id
};

inline const std::vector<double> kTriangle{0, 0, 0, 1, 0, 0, 0, 1, 0};

class StateBuilder {
 public:
  // Tile ids follow the tile's position, so the first two tiles are "t0" and "t1". Each call also
  // pushes an empty member list and an empty context list, which lets `add()` index both lists by
  // tile number.
  StateBuilder& tile(double scale = 1.0, double dx = 0.0, double dy = 0.0) {
    // Appended rather than `"t" + to_string(...)`, which GCC 12 misreads under -Wrestrict
    // once inlined.
    std::string id = "t";
    id += std::to_string(state_.assignment.tiles.size());
    state_.assignment.tiles.push_back(SiteTile{id, 0, 0, 0, 0, scale, dx, dy, 512, 512});
    state_.tiles.push_back({0, state_.tiles.size(), id});
    state_.assignment.members.emplace_back();
    state_.assignment.context.emplace_back();
    return *this;
  }
  // Adds a building (or context entity) and makes it a member of the given tiles.
  StateBuilder& building(TestMesh mesh, std::vector<std::size_t> tiles) {
    return add(std::move(mesh), std::move(tiles), false);
  }
  StateBuilder& context(TestMesh mesh, std::vector<std::size_t> tiles) {
    return add(std::move(mesh), std::move(tiles), true);
  }
  StateBuilder& no_geometries() {
    geometries_ = false;
    return *this;
  }
  StateBuilder& no_context() {
    context_ = false;
    return *this;
  }
  // Drops an id from a kept document, as a hand-made state might.
  StateBuilder& forget(std::string id) {
    forgotten_.push_back(std::move(id));
    return *this;
  }
  StateBuilder& vegetation(std::vector<std::vector<LayerTextEntry>> per_tile) {
    vegetation_ = texts(std::move(per_tile));
    return *this;
  }
  StateBuilder& ground_materials(std::vector<std::vector<LayerTextEntry>> per_tile) {
    ground_materials_ = texts(std::move(per_tile));
    return *this;
  }
  StateBuilder& terrain(std::vector<std::vector<terrain::TileTerrainEntry>> per_tile) {
    terrain_ = std::move(per_tile);
    return *this;
  }

  // Copies the assignment instead of moving it, so later calls can add to the same builder and
  // build again.
  SiteState build() {
    SiteState s;  // the builder stays usable
    s.assignment = state_.assignment;
    s.tiles = state_.tiles;
    // Member lists are sorted ascending, so a view's cell is found at its member's position in the
    // sorted list, not in the order the test added it.
    for (auto& list : s.assignment.members) std::sort(list.begin(), list.end());
    for (auto& list : s.assignment.context) std::sort(list.begin(), list.end());
    const std::size_t n = s.assignment.tiles.size();
    if (geometries_) {
      s.layers.geometries_slim = slims(buildings_);
      s.geometries_document = document(buildings_);
      for (std::size_t t = 0; t < n; ++t) {
        // One default cell per member of the tile, so a tile with three members gets three cells.
        s.layers.geometries_cells.emplace_back(s.assignment.members[t].size());
      }
    }
    if (context_) {
      s.layers.context_slim = slims(context_meshes_);
      s.context_document = document(context_meshes_);
      for (std::size_t t = 0; t < n; ++t) {
        s.layers.context_cells.emplace_back(s.assignment.context[t].size());
      }
    }
    s.layers.vegetation_texts = vegetation_;
    s.layers.ground_material_texts = ground_materials_;
    if (terrain_) {
      auto t = std::make_shared<SiteTileTerrain>();
      t->tile_terrain.tiles = *terrain_;
      // Terrain cells are sized per tile from the entry lists as given, one cell per entry.
      for (const auto& entries : *terrain_) t->entry_cells.emplace_back(entries.size());
      s.layers.terrain = std::move(t);
    }
    return s;
  }

 private:
  // Appends the mesh to the packed group of its kind and records its index in each named tile's
  // list. Buildings and context entities are numbered separately, each from 0.
  StateBuilder& add(TestMesh mesh, std::vector<std::size_t> tiles, bool is_context) {
    PackedGroup& group = is_context ? state_.assignment.context_geometry
                                    : state_.assignment.buildings;
    auto& meshes = is_context ? context_meshes_ : buildings_;
    auto& lists = is_context ? state_.assignment.context : state_.assignment.members;
    // The offsets start with a single 0, so mesh i spans `coordinates[offsets[i]]` up to
    // `coordinates[offsets[i + 1]]`. After a 9-value triangle the offsets are {0, 9}.
    if (group.offsets.empty()) group.offsets.push_back(0);
    const std::uint64_t index = group.ids.size();
    group.ids.push_back(mesh.id);
    group.coordinates.insert(group.coordinates.end(), mesh.coordinates.begin(),
                             mesh.coordinates.end());
    group.offsets.push_back(group.coordinates.size());
    // Every tile index must name a tile already added with `tile()`, because `lists` only has
    // entries for those tiles.
    for (std::size_t t : tiles) lists[t].push_back(index);
    meshes.push_back(std::move(mesh));
    return *this;
  }
  static std::vector<SlimMesh> slims(const std::vector<TestMesh>& meshes) {
    std::vector<SlimMesh> out;
    // Only the indices are set; the slim's first field is left empty.
    for (const TestMesh& m : meshes) out.push_back(SlimMesh{{}, m.indices});
    return out;
  }
  KeptDocument document(const std::vector<TestMesh>& meshes) const {
    KeptDocument d;
    for (const TestMesh& m : meshes) {
      // Ids passed to `forget()` are left out of the document, while the mesh stays a member of
      // its tiles.
      if (std::find(forgotten_.begin(), forgotten_.end(), m.id) == forgotten_.end()) {
        d.put(m.id, m.document);
      }
    }
    return d;
  }
  static std::vector<TileLayerTexts> texts(std::vector<std::vector<LayerTextEntry>> per_tile) {
    std::vector<TileLayerTexts> out;
    // Each tile's entries are kept in the order given, with an empty second field.
    for (auto& entries : per_tile) out.push_back(TileLayerTexts{std::move(entries), ""});
    return out;
  }

  // The state that `tile()` and `add()` grow; `build()` only reads it.
  struct {
    SiteAssignment assignment;
    std::vector<tiling::Tile> tiles;
  } state_;
  std::vector<TestMesh> buildings_;
  std::vector<TestMesh> context_meshes_;
  std::vector<std::string> forgotten_;
  bool geometries_ = true;
  bool context_ = true;
  std::optional<std::vector<TileLayerTexts>> vegetation_;
  std::optional<std::vector<TileLayerTexts>> ground_materials_;
  std::optional<std::vector<std::vector<terrain::TileTerrainEntry>>> terrain_;
};

}  // namespace om::site::testing
