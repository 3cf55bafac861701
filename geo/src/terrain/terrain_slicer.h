#pragma once
// One site's ground-geometry group held as prepared meshes, cut into tile windows on demand.
// The host hands the terrain over as raw buffers with per-entry offsets and gets each slicing
// back as a small JSON index and two buffers, so coordinates cross the boundary once each way.
//
// The prepared list never changes after construction and is shared by reference count: any
// number of threads may slice one instance at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "terrain/terrain_mesh.h"
#include "terrain/tile_terrain.h"

namespace om::terrain {

enum class TerrainSlicerErrorKind : std::uint8_t { Text, EntryCount, Buffers, EntryRange, Count };

class TerrainSlicerError {
 public:
  // A text composed elsewhere (the JSON reader's, the tiling or payload refusals), unchanged.
  static TerrainSlicerError text(std::string message) { return {TerrainSlicerErrorKind::Text, std::move(message)}; }
  static TerrainSlicerError entry_count() { return {TerrainSlicerErrorKind::EntryCount, {}}; }
  static TerrainSlicerError buffers() { return {TerrainSlicerErrorKind::Buffers, {}}; }
  static TerrainSlicerError entry_range(std::string key) { return {TerrainSlicerErrorKind::EntryRange, std::move(key)}; }

  TerrainSlicerErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  TerrainSlicerError(TerrainSlicerErrorKind kind, std::string s) : kind_(kind), s_(std::move(s)) {}
  TerrainSlicerErrorKind kind_;
  std::string s_;
};

// One constructor entry, copied out of the host's buffers and texts.
struct SlicerEntry {
  std::string key;
  std::vector<double> coordinates;
  std::vector<std::uint32_t> indices;
  std::vector<JsonMember> siblings;
  JsonText verbatim;
};

struct SlicerInput {
  std::span<const std::string> keys;
  std::span<const std::uint8_t> coordinates;  // little-endian f64
  std::span<const std::uint32_t> coordinate_offsets;
  std::span<const std::uint8_t> indices;  // little-endian u32
  std::span<const std::uint32_t> index_offsets;
  std::string_view siblings_json;
  std::string_view verbatim_json;
};

// Everything one slicing needs besides the terrain, read and checked.
struct SliceRequest {
  std::vector<tiling::Tile> tiles;
  std::vector<std::optional<PlanBox>> solids;
  tiling::TilingConfig config;
};

struct SliceOutput {
  std::string index_json;
  std::vector<double> coordinates;
  std::vector<std::uint32_t> indices;
};

class TerrainSlicer {
 public:
  // Reads, checks and copies the constructor's arguments (the interpreter lock is held).
  static Result<std::vector<SlicerEntry>, TerrainSlicerError> read_entries(const SlicerInput& input);
  // Prepares every entry for slicing; touches no host object.
  static TerrainSlicer prepare(std::vector<SlicerEntry> entries);

  // The prepared meshes, shared: a slicing holds its own reference while the lock is released.
  std::shared_ptr<const std::vector<PreparedTerrainMesh>> meshes() const { return meshes_; }

 private:
  std::shared_ptr<const std::vector<PreparedTerrainMesh>> meshes_;
};

// Reads the tile list (objects {row, col, tileId} or arrays [row, col, tileId]), the solid boxes
// (null or four numbers each) and derives the tiling record, refusing zero cell counts.
Result<SliceRequest, TerrainSlicerError> read_slice_request(std::string_view tiles_json,
                                                            std::string_view solids_json,
                                                            double inference_size_m,
                                                            double context_size_m, double step_m);

// Cuts the terrain for the request (the lock may be released around it).
Result<TileTerrain, TerrainSlicerError> slice_terrain(const std::vector<PreparedTerrainMesh>& meshes,
                                                      const SliceRequest& request,
                                                      std::optional<double> margin_m,
                                                      std::optional<SiteOrigin> site_origin);

// The index text and the two buffers of a slicing, sized exactly before they are filled.
SliceOutput encode_slice(const TileTerrain& terrain);

}  // namespace om::terrain
