#pragma once
// The member names of a synthesis result: the legacy text and the host's buffers dict name a
// frame's members alike, so both read them from here.

#include <string_view>

namespace om::surfgrid::keys {

// One grid frame.
inline constexpr std::string_view kKey = "key";
inline constexpr std::string_view kOrigin = "origin";
inline constexpr std::string_view kUAxis = "u_axis";
inline constexpr std::string_view kVAxis = "v_axis";
inline constexpr std::string_view kGridSize = "grid_size";
inline constexpr std::string_view kNu = "nu";
inline constexpr std::string_view kNv = "nv";
inline constexpr std::string_view kCells = "cells";
inline constexpr std::string_view kCellsU64Le = "cells_u64_le";

// The buffers dict.
inline constexpr std::string_view kPoints = "points";
inline constexpr std::string_view kNormals = "normals";
inline constexpr std::string_view kCellArea = "cell_area";
inline constexpr std::string_view kCellTris = "cell_tris";
inline constexpr std::string_view kCellTrisOffsets = "cell_tris_offsets";
inline constexpr std::string_view kFrames = "frames";
inline constexpr std::string_view kCellsMissing = "cells_missing";
inline constexpr std::string_view kEntityHashes = "entity_hashes";
inline constexpr std::string_view kSensorLayoutHash = "sensor_layout_hash";
inline constexpr std::string_view kWarnings = "warnings";
inline constexpr std::string_view kCulledBelowTerrain = "culled_below_terrain";

}  // namespace om::surfgrid::keys
