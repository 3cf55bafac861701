#pragma once
// A tile's member views (as the site hands them out) turned into the meshes exact batching
// counts, their shape checked on the way, and a tile's ground-geometry layer merged into the one
// terrain mesh its buildings are counted on.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "site/site_state.h"
#include "site/tile_layers.h"
#include "surface_batch/batch_meshes.h"

namespace om::surface_batch {

// Whole triples of coordinates and of indices, each coordinate at binary32 precision (-0.0 read
// as +0.0), every corner below the positions' count; or the first shape refusal.
Result<BatchMesh, std::string> check_mesh_shape(std::string_view id, std::span<const double> coordinates,
                                                std::span<const std::uint32_t> indices);

// "mesh {id} has no readable indices" for a member whose indices did not read; a shape refusal
// as "geometry {id}: {refusal}".
Result<BatchMesh, std::string> member_batch_mesh(const site::MeshView& member);

// No terrain for an absent or empty layer or one whose meshes have no triangle; else one mesh per
// id (the first place, the last geometry) merged, or the first refusal as a text.
site::TileGroundTerrain tile_ground_terrain(const std::optional<std::vector<site::MeshView>>& ground);

}  // namespace om::surface_batch
