/*
 * Assigns buildings, which are object members holding flat x, y, z coordinate lists, to every tile
 * whose context box their bounding box overlaps. It then writes one JSON object per tile, with
 * each building's x and y shifted into that tile's south-west frame. assign_buildings_core
 * computes tile offsets and context boxes, merges tiles that share a tileId into one entry, gets
 * candidate tiles from TileLookup and tests overlap. write_building_shares and
 * write_building_assignment render the result, and assign_buildings_to_tiles parses both inputs
 * and chains these steps.
 */
#include "tiling/building_assignment.h"

#include <algorithm>
#include <limits>

#include "core/error_table.h"
#include "core/message.h"
#include "flat_table/growth_safe_table.h"
#include "json/compact_writer.h"
#include "json/json_from_value.h"
#include "json/json_numbers.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "tiling/tile_lookup.h"

namespace om::tiling {
namespace {

struct ContextBox {
  double min_x, min_y, max_x, max_y;
};

}  // namespace

// Splits a building's compact text at its coordinates value: {"a":1,"coordinates":[..],"b":2}
// gives before `"k":{"a":1,"coordinates":` and after `,"b":2}`, so shifted coordinates can be
// inserted between them. With no "coordinates" key, before holds every member and after only the
// closing brace.
MemberText text_around_coordinates(std::string_view key, json::Value object) {
  MemberText t;
  json::append_json_string(t.before, key);
  t.before += ":{";
  std::string* out = &t.before;
  bool first = true;
  for (const json::Member m : object.members()) {
    if (!first) *out += ',';
    first = false;
    json::append_json_string(*out, m.key);
    *out += ':';
    if (m.key == "coordinates") {
      // The switch happens after the key and colon are written, so the comma logic carries on into
      // after; the value of every "coordinates" key is dropped.
      out = &t.after;
      continue;
    }
    json::write_compact(m.value, *out, text::FloatLayout::Canonical);
  }
  t.after += '}';
  return t;
}

Result<BuildingAssignment, TilePayloadError> assign_buildings_core(json::Value buildings,
                                                                   const std::vector<Tile>& tiles,
                                                                   const TilingConfig& config,
                                                                   bool strict) {
  BuildingAssignment result;
  // m is the margin on each side of the inference square: with context 100 and inference 60 it is
  // 20, so the box runs from sw − 20 to sw + 80.
  const double m = (config.context_size_m - config.inference_size_m) / 2;
  std::vector<ContextBox> boxes;
  boxes.reserve(tiles.size());
  result.tile_offsets.reserve(tiles.size());
  flat_table::Map<std::string_view, std::uint32_t> entry_of_id;
  std::vector<std::uint32_t> entry_of_tile(tiles.size());
  for (std::size_t p = 0; p < tiles.size(); ++p) {
    const frames::Metres sw =
        tile_sw_offset(tiles[p].row, tiles[p].col, config.step_m, config.inference_size_m);
    result.tile_offsets.push_back(sw);
    boxes.push_back({sw.x - m, sw.y - m, sw.x + config.inference_size_m + m,
                     sw.y + config.inference_size_m + m});
    // Tiles with the same tile_id share one TileAssignment in first-seen order, and entry_of_tile
    // maps each tile position to its entry.
    const auto [it, fresh] = entry_of_id.try_emplace(
        tiles[p].tile_id, static_cast<std::uint32_t>(result.tiles.size()));
    if (fresh) result.tiles.push_back(TileAssignment{tiles[p].tile_id, {}});
    entry_of_tile[p] = it->second;
  }

  // The lookup gets the same margin so that its candidates cover the context boxes; the exact
  // overlap test below decides.
  const TileLookup lookup(tiles, config.inference_size_m, config.step_m, m);
  std::vector<std::uint64_t> candidates;
  if (buildings.is_object()) {
    for (const json::Member member : buildings.members()) {
      const std::optional<json::Value> coords =
          member.value.is_object() ? member.value.find("coordinates") : std::nullopt;
      // In strict mode the first such building refuses the whole call; otherwise it is dropped.
      if (!coords || !coords->is_array()) {
        if (strict) return fail(TilePayloadError::building_coordinates_missing(member.key));
        continue;
      }
      std::optional<std::vector<double>> xyz = json::json_numbers_to_f64(*coords);
      if (!xyz || xyz->empty() || xyz->size() % 3 != 0) {
        if (strict) return fail(TilePayloadError::building_coordinates_invalid(member.key));
        continue;
      }
      // The bounding box uses x (every third value from 0) and y (from 1); z is ignored.
      double min_x = (*xyz)[0], max_x = min_x, min_y = (*xyz)[1], max_y = min_y;
      for (std::size_t k = 0; k < xyz->size(); k += 3) {
        min_x = std::min(min_x, (*xyz)[k]);
        max_x = std::max(max_x, (*xyz)[k]);
        min_y = std::min(min_y, (*xyz)[k + 1]);
        max_y = std::max(max_y, (*xyz)[k + 1]);
      }
      // index equals the building's future position, because it is pushed below only when placed,
      // so unplaced buildings leave no gaps.
      const auto index = static_cast<std::uint32_t>(result.buildings.size());
      bool placed = false;
      lookup.tiles_meeting(min_x, max_x, min_y, max_y, candidates);
      for (const std::uint64_t p : candidates) {
        const ContextBox& b = boxes[p];
        // The inequalities are strict, so a building that only touches a box edge is not assigned
        // to that tile.
        if (!(min_x < b.max_x && max_x > b.min_x && min_y < b.max_y && max_y > b.min_y)) continue;
        placed = true;
        std::vector<PlacedBuilding>& list = result.tiles[entry_of_tile[p]].buildings;
        // Two tiles sharing one tileId: the later copy replaces the earlier in its place.
        if (!list.empty() && list.back().building == index) {
          list.back().tile = p;
        } else {
          list.push_back({index, p});
        }
      }
      // A building that overlaps no tile is left out of the output in both modes.
      if (placed) result.buildings.push_back({member.key, member.value, std::move(*xyz)});
    }
  }
  // Entries are ordered by tile_id for output; an entry with no buildings stays and is written as
  // {}.
  std::sort(result.tiles.begin(), result.tiles.end(),
            [](const TileAssignment& a, const TileAssignment& b) { return a.tile_id < b.tile_id; });
  return result;
}

std::vector<std::string> write_building_shares(const BuildingAssignment& assignment) {
  // Each building's surrounding text is built once and reused for every tile it lands in.
  std::vector<MemberText> texts;
  texts.reserve(assignment.buildings.size());
  for (const AssignedBuilding& b : assignment.buildings) {
    texts.push_back(text_around_coordinates(b.key, b.value));
  }

  std::vector<std::string> shares;
  shares.reserve(assignment.tiles.size());
  for (const TileAssignment& t : assignment.tiles) {
    std::string out = "{";
    bool first = true;
    for (const PlacedBuilding& pb : t.buildings) {
      if (!first) out += ',';
      first = false;
      const AssignedBuilding& b = assignment.buildings[pb.building];
      const frames::Metres sw = assignment.tile_offsets[pb.tile];
      out += texts[pb.building].before;
      out += '[';
      for (std::size_t k = 0; k < b.coordinates.size(); ++k) {
        if (k > 0) out += ',';
        const double v = b.coordinates[k];
        // k % 3 picks x, y or z, and only x and y are shifted: x 105 in a tile with sw.x 100 is
        // written as 5.
        const double shifted = k % 3 == 0 ? v - sw.x : k % 3 == 1 ? v - sw.y : v;
        json::append_compact_double(out, shifted, text::FloatLayout::Canonical);
      }
      out += ']';
      out += texts[pb.building].after;
    }
    out += '}';
    shares.push_back(std::move(out));
  }
  return shares;
}

std::string write_building_assignment(const BuildingAssignment& assignment) {
  const std::vector<std::string> shares = write_building_shares(assignment);
  std::string out = "{";
  for (std::size_t i = 0; i < shares.size(); ++i) {
    if (i > 0) out += ',';
    // shares follows the order of assignment.tiles, so index i pairs each tile_id with its text.
    json::append_json_string(out, assignment.tiles[i].tile_id);
    out += ':';
    out += shares[i];
  }
  out += '}';
  return out;
}

Result<std::string, AssignmentError> assign_buildings_to_tiles(
    std::string_view buildings_json, std::string_view tiles_json,
    std::optional<std::string_view> analysis_type, bool strict) {
  auto doc = json::parse(buildings_json);
  if (!doc.ok()) return fail(AssignmentError{doc.error().message()});
  const json::Value root = doc.value().root();
  if (!root.is_object()) {
    return fail(AssignmentError{json::root_type_error(root, buildings_json, "a map").message()});
  }
  auto tiles = parse_tile_refs(tiles_json);
  if (!tiles.ok()) return fail(AssignmentError{tiles.error().message()});
  const TilingPreset preset = tiling_preset(analysis_type);
  auto assignment = assign_buildings_core(root, tiles.value(), preset.config, strict);
  if (!assignment.ok()) return fail(AssignmentError{assignment.error().message()});
  return write_building_assignment(assignment.value());
}

namespace {
constexpr ErrorRow<CoordinateShiftErrorKind> kShiftRows[] = {
    {CoordinateShiftErrorKind::Length, "Coordinate array length {0} is not a multiple of 3"},
};
}  // namespace

std::string CoordinateShiftError::message() const {
  return format_message(row_text<kShiftRows>(kind), {length});
}

// Refuses a length that is not a multiple of three, so 7 values give "Coordinate array length 7 is
// not a multiple of 3"; an empty list gives an empty result.
Result<std::vector<double>, CoordinateShiftError> transform_building_coords(
    const std::vector<double>& coordinates, double offset_x, double offset_y) {
  if (coordinates.size() % 3 != 0) {
    return fail(CoordinateShiftError{CoordinateShiftErrorKind::Length, coordinates.size()});
  }
  std::vector<double> out(coordinates.size());
  for (std::size_t k = 0; k < coordinates.size(); k += 3) {
    out[k] = coordinates[k] - offset_x;
    out[k + 1] = coordinates[k + 1] - offset_y;
    out[k + 2] = coordinates[k + 2];
  }
  return out;
}

}  // namespace om::tiling
