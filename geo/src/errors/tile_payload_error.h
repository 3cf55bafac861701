#pragma once
// Refusals of per-tile payload building and of vegetation seating. Their texts reach users
// verbatim: building assignment, the category policies, terrain slicing, the site layers and
// building batching all show them, either raised as they stand or inside their own messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace om {

enum class TilePayloadErrorKind : std::uint8_t {
  BuildingCoordinatesMissing,
  BuildingCoordinatesInvalid,
  Building,
  Terrain,
  GroundMaterialUuidKeys,
  Message,
  UnknownCategoryKind,
  UnknownTerrainMode,
  TerrainSolidsShape,
  Count,
};

class TilePayloadError {
 public:
  static TilePayloadError building_coordinates_missing(std::string_view building_key) {
    return {TilePayloadErrorKind::BuildingCoordinatesMissing, std::string(building_key)};
  }
  static TilePayloadError building_coordinates_invalid(std::string_view building_key) {
    return {TilePayloadErrorKind::BuildingCoordinatesInvalid, std::string(building_key)};
  }
  static TilePayloadError building(std::string_view building_key, std::string_view reason) {
    return {TilePayloadErrorKind::Building, std::string(building_key), std::string(reason)};
  }
  static TilePayloadError terrain(std::string_view item, std::string_view reason) {
    return {TilePayloadErrorKind::Terrain, std::string(item), std::string(reason)};
  }
  static TilePayloadError ground_material_uuid_keys(std::vector<std::string> keys) {
    TilePayloadError e{TilePayloadErrorKind::GroundMaterialUuidKeys};
    e.keys_ = std::move(keys);
    return e;
  }
  // A message its subsystem composed in full; shown unchanged.
  static TilePayloadError message_text(std::string text) {
    return {TilePayloadErrorKind::Message, std::move(text)};
  }
  static TilePayloadError unknown_category_kind(std::string_view kind) {
    return {TilePayloadErrorKind::UnknownCategoryKind, std::string(kind)};
  }
  static TilePayloadError unknown_terrain_mode(std::string_view mode) {
    return {TilePayloadErrorKind::UnknownTerrainMode, std::string(mode)};
  }
  static TilePayloadError terrain_solids_shape() {
    return {TilePayloadErrorKind::TerrainSolidsShape};
  }

  TilePayloadErrorKind kind() const { return kind_; }
  // The display text.
  std::string message() const;

 private:
  TilePayloadError(TilePayloadErrorKind kind, std::string a = {}, std::string b = {})
      : kind_(kind), a_(std::move(a)), b_(std::move(b)) {}
  TilePayloadErrorKind kind_;
  std::string a_;
  std::string b_;
  std::vector<std::string> keys_;
};

enum class VegetationPlacementErrorKind : std::uint8_t {
  PolygonRingNotNumeric,
  MultiPolygonRingsNotNumeric,
  MultiPolygonWithoutRings,
  UnsupportedGeometry,
  Count,
};

class VegetationPlacementError {
 public:
  static VegetationPlacementError polygon_ring_not_numeric(std::string_view label) {
    return {VegetationPlacementErrorKind::PolygonRingNotNumeric, label};
  }
  static VegetationPlacementError multipolygon_rings_not_numeric(std::string_view label) {
    return {VegetationPlacementErrorKind::MultiPolygonRingsNotNumeric, label};
  }
  static VegetationPlacementError multipolygon_without_rings(std::string_view label,
                                                             std::uint64_t parts) {
    return {VegetationPlacementErrorKind::MultiPolygonWithoutRings, label, {}, parts};
  }
  // `description` is one of the two forms below.
  static VegetationPlacementError unsupported_geometry(std::string_view label,
                                                       std::string description) {
    return {VegetationPlacementErrorKind::UnsupportedGeometry, label, std::move(description)};
  }
  // The descriptions of an unsupported geometry: a named type, or no type and no position.
  static std::string geometry_type_description(std::string_view type);
  static std::string untyped_geometry_description();

  VegetationPlacementErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  VegetationPlacementError(VegetationPlacementErrorKind kind, std::string_view label,
                           std::string description = {}, std::uint64_t parts = 0)
      : kind_(kind), label_(label), description_(std::move(description)), parts_(parts) {}
  VegetationPlacementErrorKind kind_;
  std::string label_;
  std::string description_;
  std::uint64_t parts_;
};

// The keys of a ground_materials object that are UUID-shaped (36 bytes, hyphens at 8, 13, 18
// and 23, ASCII hexadecimal digits of either case elsewhere), in object order.
std::vector<std::string> uuid_shaped_keys(const std::vector<std::string_view>& keys);
bool is_uuid_shaped(std::string_view key);

}  // namespace om
