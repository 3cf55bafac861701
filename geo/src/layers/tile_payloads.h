#pragma once
// Whole tile payloads of an area run in one call: a list of categories (named input layers of
// five kinds), each distributed over the tile list by its kind's policy, gathered per tile as
// {tileId: {category key: share}}. Non-terrain categories run first; the terrain categories then
// slice with windows widened by the solids the buildings and context categories placed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "errors/tile_payload_error.h"
#include "json/json_document.h"
#include "terrain/tile_terrain.h"
#include "tiling/tile_refs.h"
#include "tiling/tiling_config.h"

namespace om::layers {

enum class CategoryKind : std::uint8_t { Buildings, Vegetation, GroundMaterials, Terrain, Context };

struct CategoryPolicy {
  CategoryKind kind = CategoryKind::Buildings;
  bool strict = false;                   // buildings only
  std::optional<double> margin_m;        // terrain only
  // Terrain only: one optional box per tile-list entry, when the category gives its own.
  std::optional<std::vector<std::optional<terrain::PlanBox>>> solids;
};

struct PayloadCategory {
  std::string_view key;  // borrowed from the categories document
  CategoryPolicy policy;
  json::Value data;      // an object; anything else counts as one without members
};

// The policy of one kind name (exact spelling), reading `ctx` for terrain only.
Result<CategoryPolicy, TilePayloadError> category_policy_from_json(std::string_view kind,
                                                                  bool strict,
                                                                  std::optional<json::Value> ctx);

// One category object, with its checks in order; the text of the first refusal.
Result<PayloadCategory, std::string> read_payload_category(json::Value element);

struct TilePayload {
  std::string_view tile_id;
  // Category key -> the share's compact JSON, in the order keys were first entered.
  std::vector<std::pair<std::string_view, std::string>> members;
};

// One payload per tile id, ascending bytes. Borrows the categories and the tile list.
Result<std::vector<TilePayload>, TilePayloadError> apply_category_policies(
    std::span<const PayloadCategory> categories, const std::vector<tiling::Tile>& tiles,
    json::Value polygon, const tiling::TilingConfig& preset);

std::string write_tile_payloads(const std::vector<TilePayload>& payloads);

// The host function: the four arguments read and refused in their order.
Result<std::string, std::string> compose_tile_payloads(std::string_view categories_json,
                                                       std::string_view tiles_json,
                                                       std::string_view polygon_json,
                                                       std::optional<std::string_view> analysis_type);

}  // namespace om::layers
