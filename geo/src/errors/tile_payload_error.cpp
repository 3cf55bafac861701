/*
 * Renders tile payload and vegetation placement errors and detects UUID-shaped ground material
 * keys. Both message() methods pass one fixed argument list to their kind's template, and each
 * template uses only the positions it needs. uuid_shaped_keys filters a key list through
 * is_uuid_shaped.
 */
#include "errors/tile_payload_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

using P = TilePayloadErrorKind;

// Every template is filled from {first text, second text, quoted key list}.
constexpr ErrorRow<P> kPayloadRows[] = {
    {P::BuildingCoordinatesMissing, "Building '{0}': missing or non-sequence coordinates"},
    {P::BuildingCoordinatesInvalid, "Building '{0}': empty or invalid coordinates"},
    {P::Building, "Building '{0}': {1}"},
    {P::Terrain, "Terrain '{0}': {1}"},
    {P::GroundMaterialUuidKeys,
     "ground_materials keys must be material names (e.g. 'asphalt', 'vegetation', 'water', "
     "'concrete', 'soil'), not UUIDs. UUID keys found: {2}"},
    {P::Message, "{0}"},
    {P::UnknownCategoryKind, "unknown category kind '{0}'"},
    {P::UnknownTerrainMode, "unknown terrain mode '{0}'"},
    {P::TerrainSolidsShape, "terrain solids must be one [min_x, min_y, max_x, max_y] or null per tile"},
};

using V = VegetationPlacementErrorKind;

// Every template is filled from {quoted label, part count, description}.
constexpr ErrorRow<V> kVegetationRows[] = {
    {V::PolygonRingNotNumeric,
     "Vegetation feature {0} has a Polygon outer ring with no numeric [lon, lat] vertices, so it "
     "cannot be placed on a tile. Fix the ring's coordinates or drop the feature."},
    {V::MultiPolygonRingsNotNumeric,
     "Vegetation feature {0} is a MultiPolygon whose rings carry no numeric [lon, lat] vertices, so "
     "it cannot be placed on a tile. Fix the coordinates or drop the feature."},
    {V::MultiPolygonWithoutRings,
     "Vegetation feature {0} is a MultiPolygon whose parts carry no rings ({1} empty part(s)), so "
     "it cannot be placed on a tile. Drop the feature, or supply at least one part with an outer "
     "ring."},
    {V::UnsupportedGeometry,
     "Vegetation feature {0} has {2}, so it cannot be placed on a tile. Supported: Point (used "
     "as-is), Polygon and MultiPolygon (seated at the outer ring's centroid)."},
};

// Accepts ASCII only: any byte outside 0-9, a-f and A-F, including non-ASCII bytes, is rejected.
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string TilePayloadError::message() const {
  // The list is built for every kind, though only GroundMaterialUuidKeys reads it as {2}. No keys
  // give "[]", and two keys give both quoted and separated by a comma and a space.
  std::string list = "[";
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) list += ", ";
    append_quoted(list, keys_[i]);
  }
  list += ']';
  return format_message(row_text<kPayloadRows>(kind_),
                        {std::string_view(a_), std::string_view(b_), std::string_view(list)});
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
  // parts_ fills {1} for MultiPolygonWithoutRings and description_ fills {2} for
  // UnsupportedGeometry; every vegetation template shows the label quoted as {0}.
  return format_message(row_text<kVegetationRows>(kind_),
                        {Quoted{label_}, parts_, std::string_view(description_)});
}

bool is_uuid_shaped(std::string_view key) {
  // Checks length first, so 12345678-1234-1234-1234-123456789abc (36 bytes) can pass, while the
  // same digits without hyphens fail here.
  if (key.size() != 36) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Positions 8, 13, 18 and 23 must hold a hyphen, and a hyphen anywhere else fails the hex
    // test.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? key[i] != '-' : !is_hex_digit(key[i])) return false;
  }
  return true;
}

std::vector<std::string> uuid_shaped_keys(const std::vector<std::string_view>& keys) {
  std::vector<std::string> out;
  // Keeps input order and duplicates; an empty input gives an empty result.
  for (const std::string_view k : keys) {
    if (is_uuid_shaped(k)) out.emplace_back(k);
  }
  return out;
}

}  // namespace om
