/*
 * Places each vegetation feature on the tiles whose context box strictly contains its seat point,
 * measured in a local frame whose origin comes from polygon_sw_origin. assign_vegetation does the
 * placing and returns one entry per distinct tileId, sorted by id. The two writers turn that into
 * per-tile {key: feature} objects: owned strings for the payload composer, or one {tileId: {...}}
 * text for the host call, which first reads and checks its four JSON arguments.
 */
#include "layers/vegetation_assignment.h"

#include <algorithm>
#include <cmath>

#include "json/compact_writer.h"
#include "json/json_from_value.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "layers/tile_context.h"

namespace om::layers {
namespace {

// `{key: feature, ...}` for one tile's list.
void write_feature_object(const std::vector<SeatedFeature>& features, std::string& out) {
  // Features appear in the tile list's order, each written compact with canonical numbers.
  out += '{';
  bool first = true;
  for (const SeatedFeature& f : features) {
    if (!first) out += ',';
    first = false;
    json::append_json_string(out, f.key);
    out += ':';
    json::write_compact(f.feature, out, text::FloatLayout::Canonical);
  }
  out += '}';
}

}  // namespace

// Every distinct id gets an entry, so tiles with no vegetation still appear; without an origin, or
// with a non-object vegetation document, all entries stay empty. Members that are not objects,
// lack geometry, or have a missing or non-finite seat point are passed over, but a seat error ends
// the whole call.
Result<VegetationAssignment, VegetationGeometryError> assign_vegetation(
    json::Value vegetation, const std::vector<tiling::Tile>& tiles, json::Value polygon,
    const tiling::TilingConfig& config) {
  const TileContext context(tiles, config);
  VegetationAssignment result;
  result.reserve(context.ids.size());
  for (const std::string_view id : context.ids) result.push_back(TileVegetation{id, {}});
  const std::optional<LonLat> origin = polygon_sw_origin(polygon);
  if (origin && vegetation.is_object()) {
    std::vector<std::uint64_t> candidates;
    for (const json::Member member : vegetation.members()) {
      if (!member.value.is_object()) continue;
      const std::optional<json::Value> geometry = member.value.find("geometry");
      if (!geometry) continue;
      auto seat = vegetation_seat_point(member.key, *geometry);
      if (!seat.ok()) return fail(std::move(seat).error());
      const std::optional<LonLat> p = seat.value();
      if (!p || !std::isfinite(p->lon) || !std::isfinite(p->lat)) continue;
      const LocalXY xy = project_to_local(*p, *origin);
      // Queries a zero-size box at the point. Candidates come back as tile list positions, which
      // index both boxes and entry_of_tile.
      context.lookup.tiles_meeting(xy.x, xy.x, xy.y, xy.y, candidates);
      for (const std::uint64_t c : candidates) {
        const ContextBox& b = context.boxes[c];
        // The inequalities are strict, so a point exactly on a box edge is not in that box, while
        // a point inside several overlapping boxes joins every one of those tiles.
        if (!(b.min_x < xy.x && xy.x < b.max_x && b.min_y < xy.y && xy.y < b.max_y)) continue;
        std::vector<SeatedFeature>& list = result[context.entry_of_tile[c]].features;
        // Keys are unique in the document, so a key can repeat only as the list's last entry,
        // when two tile entries share one tileId: it keeps its place and takes the feature again.
        if (!list.empty() && list.back().key.data() == member.key.data() &&
            list.back().key == member.key) {
          list.back().feature = member.value;
        } else {
          list.push_back({member.key, member.value});
        }
      }
    }
  }
  // Sorts by byte order of tileId; the ids are distinct here, so the order is fixed.
  std::sort(result.begin(), result.end(), [](const TileVegetation& a, const TileVegetation& b) {
    return a.tile_id < b.tile_id;
  });
  return result;
}

Result<std::vector<OwnedTileObject>, VegetationGeometryError> assign_vegetation_objects(
    json::Value vegetation, const std::vector<tiling::Tile>& tiles, json::Value polygon,
    const tiling::TilingConfig& config) {
  auto assigned = assign_vegetation(vegetation, tiles, polygon, config);
  if (!assigned.ok()) return fail(std::move(assigned).error());
  std::vector<OwnedTileObject> out;
  out.reserve(assigned.value().size());
  for (const TileVegetation& t : assigned.value()) {
    OwnedTileObject o{std::string(t.tile_id), {}};
    write_feature_object(t.features, o.object);
    out.push_back(std::move(o));
  }
  return out;
}

// Parses the text and requires an object root; the root-type message is phrased in terms of a map.
Result<json::Document, LayerCallError> read_object_document(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc.ok()) return fail(LayerCallError{doc.error().message()});
  const json::Value root = doc.value().root();
  if (!root.is_object()) {
    return fail(LayerCallError{json::root_type_error(root, text, "a map").message()});
  }
  return std::move(doc).value();
}

// Reads tiles, polygon and config in that order and stops at the first failure. The config is read
// from its parsed document, which is kept in the result alongside it.
Result<AreaArguments, LayerCallError> read_area_arguments(std::string_view tiles_json,
                                                          std::string_view polygon_json,
                                                          std::string_view config_json) {
  AreaArguments a;
  auto tiles = tiling::parse_tile_refs(tiles_json);
  if (!tiles.ok()) return fail(LayerCallError{tiles.error().message()});
  a.tiles = std::move(tiles).value();
  auto polygon = json::parse(polygon_json);
  if (!polygon.ok()) return fail(LayerCallError{polygon.error().message()});
  a.polygon = std::move(polygon).value();
  auto config_doc = tiling::parse_tiling_config_json(config_json);
  if (!config_doc.ok()) return fail(LayerCallError{config_doc.error().message()});
  a.config_document = std::move(config_doc).value();
  auto config = tiling::read_tiling_config(a.config_document.root());
  if (!config.ok()) return fail(LayerCallError{config.error().message()});
  a.config = config.value();
  return a;
}

// The vegetation document is checked before the area arguments. Both stay alive while the
// assignment borrows from them, and the written output lists tiles in the sorted id order.
Result<std::string, LayerCallError> assign_vegetation_to_tiles(std::string_view vegetation_json,
                                                               std::string_view tiles_json,
                                                               std::string_view polygon_json,
                                                               std::string_view config_json) {
  auto vegetation = read_object_document(vegetation_json);
  if (!vegetation.ok()) return fail(std::move(vegetation).error());
  auto area = read_area_arguments(tiles_json, polygon_json, config_json);
  if (!area.ok()) return fail(std::move(area).error());
  const AreaArguments& a = area.value();
  auto assigned =
      assign_vegetation(vegetation.value().root(), a.tiles, a.polygon.root(), a.config);
  if (!assigned.ok()) return fail(LayerCallError{assigned.error().message()});
  std::string out = "{";
  bool first_tile = true;
  for (const TileVegetation& t : assigned.value()) {
    if (!first_tile) out += ',';
    first_tile = false;
    json::append_json_string(out, t.tile_id);
    out += ':';
    write_feature_object(t.features, out);
  }
  out += '}';
  return out;
}

}  // namespace om::layers
