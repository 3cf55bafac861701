#pragma once
// Building footprints distributed over a tile list: every building whose box meets a tile's
// context box goes to that tile with its coordinates shifted into the tile's own frame (origin at
// the tile's south-west corner). Also the plain coordinate shift the host uses both ways.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "errors/tile_payload_error.h"
#include "frames/local_frame.h"
#include "json/json_document.h"
#include "tiling/tile_refs.h"
#include "tiling/tiling_config.h"

namespace om::tiling {

struct AssignedBuilding {
  std::string_view key;
  json::Value value;                 // the building object as read
  std::vector<double> coordinates;   // x, y, z, ... in the area frame
};

// An object member written once around its `coordinates`, however many tiles receive it:
// `"key":{…"coordinates":` before the moved numbers and `…}` after them.
struct MemberText {
  std::string before;
  std::string after;
};
MemberText text_around_coordinates(std::string_view key, json::Value object);

struct PlacedBuilding {
  std::uint32_t building;  // into BuildingAssignment::buildings
  std::uint64_t tile;      // position in the tile list: whose offset shifts the copy
};

struct TileAssignment {
  std::string_view tile_id;
  std::vector<PlacedBuilding> buildings;  // input order
};

struct BuildingAssignment {
  std::vector<AssignedBuilding> buildings;  // the usable buildings, input order
  std::vector<frames::Metres> tile_offsets;  // south-west corner per list position
  std::vector<TileAssignment> tiles;         // one per distinct tileId, ascending bytes
};

// `buildings` is the building object (key to building); the result borrows it and `tiles`.
// With `strict` a building without usable coordinates is refused, otherwise skipped.
Result<BuildingAssignment, TilePayloadError> assign_buildings_core(json::Value buildings,
                                                                   const std::vector<Tile>& tiles,
                                                                   const TilingConfig& config,
                                                                   bool strict);

// Compact JSON: tileId to {building key: building}, each building's members in input order with
// `coordinates` shifted into the tile frame.
std::string write_building_assignment(const BuildingAssignment& assignment);
// The same per tile: one object text per entry of `assignment.tiles`, in its order.
std::vector<std::string> write_building_shares(const BuildingAssignment& assignment);

struct AssignmentError {
  std::string text;
  const std::string& message() const { return text; }
};

// The host function: both documents as text, the preset of `analysis_type`.
Result<std::string, AssignmentError> assign_buildings_to_tiles(
    std::string_view buildings_json, std::string_view tiles_json,
    std::optional<std::string_view> analysis_type, bool strict);

enum class CoordinateShiftErrorKind : std::uint8_t { Length, Count };

struct CoordinateShiftError {
  CoordinateShiftErrorKind kind;
  std::uint64_t length;
  std::string message() const;
};

// x - offset_x, y - offset_y, z unchanged, per vertex.
Result<std::vector<double>, CoordinateShiftError> transform_building_coords(
    const std::vector<double>& coordinates, double offset_x, double offset_y);

}  // namespace om::tiling
