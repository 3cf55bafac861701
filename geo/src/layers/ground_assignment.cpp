/*
 * Hands the features of ground-material layers to tiles and writes the result as JSON.
 * assign_ground_materials takes each feature's longitude/latitude box and projects two of its
 * corners into the local frame anchored at the polygon's south-west origin. It then asks the tile
 * lookup for candidates and keeps the tiles whose context box overlaps it strictly, holding only
 * views into the input documents. The writers emit one object per tile, copying each kept feature
 * with properties.material set to its layer name. The host entry parses the four texts, runs both
 * steps while the documents are alive and returns the first parse error.
 */
#include "layers/ground_assignment.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/compact_writer.h"
#include "json/string_escape.h"
#include "layers/tile_context.h"

namespace om::layers {
namespace {

// Bounding box in degrees; it must start at +inf/-inf, as feature_box does, so the first add sets
// all four sides.
struct PlanBox {
  double min_lon, max_lon, min_lat, max_lat;
  void add(LonLat p) {
    min_lon = std::min(min_lon, p.lon);
    max_lon = std::max(max_lon, p.lon);
    min_lat = std::min(min_lat, p.lat);
    max_lat = std::max(max_lat, p.lat);
  }
};

// Positions at a fixed depth: 0 is one position, 1 an array of them, and so on. Returns false
// when a level that must be an array is not one or a position is unusable; `found` counts the
// positions met. The walk is a fixed nest of loops, never deeper than the type allows.
bool add_positions(json::Value v, int depth, PlanBox& box, std::uint64_t& found) {
  if (depth == 0) {
    const std::optional<LonLat> p = read_position(v);
    if (!p) return false;
    box.add(*p);
    ++found;
    return true;
  }
  // A non-array where depth remains rejects the whole feature, as does any bad position deeper
  // down.
  if (!v.is_array()) return false;
  for (const json::Value e : v.elements()) {
    if (!add_positions(e, depth - 1, box, found)) return false;
  }
  return true;
}

// Plan box of a feature, or nullopt when the geometry is missing, of an unlisted type, malformed
// at any level or without positions. Example: Polygon [[[0,0],[2,1],[1,3]]] gives lon 0..2, lat
// 0..3.
std::optional<PlanBox> feature_box(json::Value feature) {
  if (!feature.is_object()) return std::nullopt;
  const std::optional<json::Value> geometry = feature.find("geometry");
  if (!geometry || !geometry->is_object()) return std::nullopt;
  const std::optional<json::Value> type = geometry->find("type");
  const std::optional<json::Value> coords = geometry->find("coordinates");
  if (!type || !type->is_string() || !coords) return std::nullopt;
  const std::string_view t = type->as_string();
  int depth;
  if (t == "Point") {
    depth = 0;
  } else if (t == "LineString" || t == "MultiPoint") {
    if (!coords->is_array() || coords->size() == 0) return std::nullopt;
    depth = 1;
  } else if (t == "Polygon" || t == "MultiLineString") {
    depth = 2;
  } else if (t == "MultiPolygon") {
    depth = 3;
  } else {
    return std::nullopt;
  }
  const double inf = std::numeric_limits<double>::infinity();
  PlanBox box{inf, -inf, inf, -inf};
  std::uint64_t found = 0;
  // found == 0 catches empty arrays at any level, such as Polygon [] or [[]], which add_positions
  // accepts.
  if (!add_positions(*coords, depth, box, found) || found == 0) return std::nullopt;
  return box;
}

// The feature written with `properties.material` = `layer`: an object keeps its members and
// sets or appends `material`; any other `properties` is replaced in its place; none is appended.
void write_labelled(json::Value feature, std::string_view layer, std::string& out) {
  out += '{';
  bool first = true;
  bool had_properties = false;
  // Only features that passed feature_box are stored, so this is an object; its members keep
  // document order, and every value but properties is rewritten compactly.
  for (const json::Member m : feature.members()) {
    if (!first) out += ',';
    first = false;
    json::append_json_string(out, m.key);
    out += ':';
    if (m.key != "properties") {
      json::write_compact(m.value, out, text::FloatLayout::Canonical);
      continue;
    }
    had_properties = true;
    out += '{';
    bool first_prop = true;
    bool had_material = false;
    if (m.value.is_object()) {
      for (const json::Member p : m.value.members()) {
        if (!first_prop) out += ',';
        first_prop = false;
        json::append_json_string(out, p.key);
        out += ':';
        // Each material member, duplicates included, takes the layer name in its original place.
        if (p.key == "material") {
          had_material = true;
          json::append_json_string(out, layer);
        } else {
          json::write_compact(p.value, out, text::FloatLayout::Canonical);
        }
      }
    }
    if (!had_material) {
      if (!first_prop) out += ',';
      out += "\"material\":";
      json::append_json_string(out, layer);
    }
    out += '}';
  }
  if (!had_properties) {
    if (!first) out += ',';
    out += "\"properties\":{\"material\":";
    json::append_json_string(out, layer);
    out += '}';
  }
  out += '}';
}

}  // namespace

std::vector<TileGround> assign_ground_materials(json::Value layers,
                                                const std::vector<tiling::Tile>& tiles,
                                                json::Value polygon,
                                                const tiling::TilingConfig& config) {
  // Every context id gets an entry up front, so tiles meeting no feature still appear, with no
  // layers.
  const TileContext context(tiles, config);
  std::vector<TileGround> result;
  result.reserve(context.ids.size());
  for (const std::string_view id : context.ids) result.push_back(TileGround{id, {}});
  const std::optional<LonLat> origin = polygon_sw_origin(polygon);
  // Without an origin or a layers object nothing is assigned and every entry stays empty.
  if (origin && layers.is_object()) {
    std::vector<std::uint64_t> candidates;
    for (const json::Member layer : layers.members()) {
      if (!layer.value.is_object()) continue;
      const std::optional<json::Value> features = layer.value.find("features");
      if (!features || !features->is_array()) continue;
      for (const json::Value feature : features->elements()) {
        const std::optional<PlanBox> box = feature_box(feature);
        if (!box) continue;
        // Only the min and max corners are projected; the min/max below keeps the local box
        // ordered however the projection maps each axis.
        const LocalXY lo = project_to_local({box->min_lon, box->min_lat}, *origin);
        const LocalXY hi = project_to_local({box->max_lon, box->max_lat}, *origin);
        const double min_x = std::min(lo.x, hi.x), max_x = std::max(lo.x, hi.x);
        const double min_y = std::min(lo.y, hi.y), max_y = std::max(lo.y, hi.y);
        context.lookup.tiles_meeting(min_x, max_x, min_y, max_y, candidates);
        for (const std::uint64_t c : candidates) {
          const ContextBox& b = context.boxes[c];
          // Strict inequalities: a tile that only touches the box along an edge or at a corner
          // gets nothing.
          if (!(b.max_x > min_x && b.min_x < max_x && b.max_y > min_y && b.min_y < max_y)) {
            continue;
          }
          std::vector<TileLayer>& tile_layers = result[context.entry_of_tile[c]].layers;
          // Layers arrive in document order, so a tile's entry for this layer is its last.
          if (tile_layers.empty() || tile_layers.back().name.data() != layer.key.data()) {
            tile_layers.push_back(TileLayer{layer.key, {}});
          }
          tile_layers.back().features.push_back(feature);
        }
      }
    }
  }
  // Output order is by tile id bytes, not by the order of the tile list.
  std::sort(result.begin(), result.end(),
            [](const TileGround& a, const TileGround& b) { return a.tile_id < b.tile_id; });
  return result;
}

void write_ground_share(const TileGround& tile, std::string& out) {
  out += '{';
  bool first_layer = true;
  // A tile with no layers writes {}.
  for (const TileLayer& l : tile.layers) {
    if (!first_layer) out += ',';
    first_layer = false;
    json::append_json_string(out, l.name);
    out += ":{\"type\":\"FeatureCollection\",\"features\":[";
    bool first = true;
    for (const json::Value f : l.features) {
      if (!first) out += ',';
      first = false;
      // The layer name is both the collection's key and each feature's material.
      write_labelled(f, l.name, out);
    }
    out += "]}";
  }
  out += '}';
}

std::string write_ground_assignment(const std::vector<TileGround>& assignment) {
  std::string out = "{";
  bool first_tile = true;
  for (const TileGround& t : assignment) {
    if (!first_tile) out += ',';
    first_tile = false;
    json::append_json_string(out, t.tile_id);
    out += ':';
    write_ground_share(t, out);
  }
  out += '}';
  return out;
}

Result<std::string, LayerCallError> assign_ground_materials_to_tiles(std::string_view layers_json,
                                                                     std::string_view tiles_json,
                                                                     std::string_view polygon_json,
                                                                     std::string_view config_json) {
  // Layers are parsed first, so their error is the one reported when several documents are bad.
  auto layers = read_object_document(layers_json);
  if (!layers.ok()) return fail(std::move(layers).error());
  auto area = read_area_arguments(tiles_json, polygon_json, config_json);
  if (!area.ok()) return fail(std::move(area).error());
  const AreaArguments& a = area.value();
  // The TileGround views point into layers and area, so the write has to happen here while both
  // are still alive.
  return write_ground_assignment(
      assign_ground_materials(layers.value().root(), a.tiles, a.polygon.root(), a.config));
}

}  // namespace om::layers
