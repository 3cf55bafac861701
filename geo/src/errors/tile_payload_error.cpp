#include "errors/tile_payload_error.h"

#include <array>

#include "core/message.h"

namespace om {
namespace {

struct PayloadRow {
  TilePayloadErrorKind kind;
  std::string_view text;
};

constexpr std::array<PayloadRow, kTilePayloadErrorKindCount> kPayloadRows = {{
    {TilePayloadErrorKind::BuildingCoordinatesMissing,
     "Building '{0}': missing or non-sequence coordinates"},
    {TilePayloadErrorKind::BuildingCoordinatesInvalid, "Building '{0}': empty or invalid coordinates"},
    {TilePayloadErrorKind::Building, "Building '{0}': {1}"},
    {TilePayloadErrorKind::Terrain, "Terrain '{0}': {1}"},
    {TilePayloadErrorKind::GroundMaterialUuidKeys,
     "ground_materials keys must be material names (e.g. 'asphalt', 'vegetation', 'water', "
     "'concrete', 'soil'), not UUIDs. UUID keys found: {0}"},
    {TilePayloadErrorKind::Message, "{0}"},
    {TilePayloadErrorKind::UnknownCategoryKind, "unknown category kind '{0}'"},
    {TilePayloadErrorKind::UnknownTerrainMode, "unknown terrain mode '{0}'"},
    {TilePayloadErrorKind::TerrainSolidsShape,
     "terrain solids must be one [min_x, min_y, max_x, max_y] or null per tile"},
}};

struct VegetationRow {
  VegetationPlacementErrorKind kind;
  std::string_view text;  // after "Vegetation feature " and the quoted label
};

constexpr std::array<VegetationRow, kVegetationPlacementErrorKindCount> kVegetationRows = {{
    {VegetationPlacementErrorKind::PolygonRingNotNumeric,
     " has a Polygon outer ring with no numeric [lon, lat] vertices, so it cannot be placed on a "
     "tile. Fix the ring's coordinates or drop the feature."},
    {VegetationPlacementErrorKind::MultiPolygonRingsNotNumeric,
     " is a MultiPolygon whose rings carry no numeric [lon, lat] vertices, so it cannot be placed "
     "on a tile. Fix the coordinates or drop the feature."},
    {VegetationPlacementErrorKind::MultiPolygonWithoutRings,
     " is a MultiPolygon whose parts carry no rings ({0} empty part(s)), so it cannot be placed on "
     "a tile. Drop the feature, or supply at least one part with an outer ring."},
    {VegetationPlacementErrorKind::UnsupportedGeometry,
     " has {0}, so it cannot be placed on a tile. Supported: Point (used as-is), Polygon and "
     "MultiPolygon (seated at the outer ring's centroid)."},
}};

template <class Rows>
constexpr bool rows_follow_enum(const Rows& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (static_cast<std::size_t>(rows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enum(kPayloadRows), "one row per variant, in variant order");
static_assert(rows_follow_enum(kVegetationRows), "one row per variant, in variant order");

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string TilePayloadError::message() const {
  const std::string_view t = kPayloadRows[static_cast<std::size_t>(kind_)].text;
  switch (kind_) {
    case TilePayloadErrorKind::Building:
    case TilePayloadErrorKind::Terrain:
      return format_message(t, {std::string_view(a_), std::string_view(b_)});
    case TilePayloadErrorKind::GroundMaterialUuidKeys: {
      std::string list = "[";
      for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (i > 0) list += ", ";
        append_quoted(list, keys_[i]);
      }
      list += ']';
      return format_message(t, {std::string_view(list)});
    }
    case TilePayloadErrorKind::Message:
      return a_;
    case TilePayloadErrorKind::TerrainSolidsShape:
      return std::string(t);
    case TilePayloadErrorKind::BuildingCoordinatesMissing:
    case TilePayloadErrorKind::BuildingCoordinatesInvalid:
    case TilePayloadErrorKind::UnknownCategoryKind:
    case TilePayloadErrorKind::UnknownTerrainMode:
      return format_message(t, {std::string_view(a_)});
  }
  return std::string(t);
}

std::string VegetationPlacementError::geometry_type_description(std::string_view type) {
  std::string out = "geometry type ";
  append_quoted(out, type);
  return out;
}

std::string VegetationPlacementError::untyped_geometry_description() {
  return "no 'type' field and coordinates that are not a [lon, lat] pair";
}

std::string VegetationPlacementError::message() const {
  std::string out = "Vegetation feature ";
  append_quoted(out, label_);
  const std::string_view t = kVegetationRows[static_cast<std::size_t>(kind_)].text;
  switch (kind_) {
    case VegetationPlacementErrorKind::MultiPolygonWithoutRings:
      out += format_message(t, {parts_});
      break;
    case VegetationPlacementErrorKind::UnsupportedGeometry:
      out += format_message(t, {std::string_view(description_)});
      break;
    case VegetationPlacementErrorKind::PolygonRingNotNumeric:
    case VegetationPlacementErrorKind::MultiPolygonRingsNotNumeric:
      out += t;
      break;
  }
  return out;
}

bool is_uuid_shaped(std::string_view key) {
  if (key.size() != 36) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? key[i] != '-' : !is_hex_digit(key[i])) return false;
  }
  return true;
}

std::vector<std::string> uuid_shaped_keys(const std::vector<std::string_view>& keys) {
  std::vector<std::string> out;
  for (const std::string_view k : keys) {
    if (is_uuid_shaped(k)) out.emplace_back(k);
  }
  return out;
}

}  // namespace om
