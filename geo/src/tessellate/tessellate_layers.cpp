/*
 * Converts a parsed GeoJSON object of layers into one JSON text that maps each layer key, in
 * document order, to an array of flat triangle meshes. tessellate_layers makes two passes: first
 * update_min_corner lowers one south-west corner over the coordinates of every feature geometry in
 * every layer. Then, per layer, gather_polygons collects Polygon and MultiPolygon members through
 * polygon_rings_from_json; each one is projected through a LocalFrame at that shared corner,
 * triangulated by ear_clip with its hole starts and written by write_flat_mesh. The first refusal
 * from any layer ends the whole conversion and discards the text built so far.
 */
#include "tessellate/tessellate_layers.h"

#include <cmath>
#include <limits>

#include "frames/local_frame.h"
#include "json/compact_writer.h"
#include "json/json_from_value.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "tessellate/ear_clip.h"
#include "text/number_text.h"

namespace om::tessellate {
namespace {

std::optional<json::Value> object_member(json::Value v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  return v.find(key);
}

// The "features" array of a layer, if it has one.
std::optional<json::Value> features_of(json::Value layer) {
  // A "features" member that is not an array counts as absent, so the layer yields no polygons
  // instead of a refusal.
  auto f = object_member(layer, "features");
  if (f && f->is_array()) return f;
  return std::nullopt;
}

Result<std::vector<PolygonRings>, TessellateError> gather_polygons(std::string_view id,
                                                                   json::Value layer) {
  std::vector<PolygonRings> polygons;
  const auto features = features_of(layer);
  // A layer without features still appears in the output, as its key with an empty array.
  if (!features) return polygons;
  for (json::Value feature : features->elements()) {
    const auto geometry = object_member(feature, "geometry");
    // A feature is skipped silently if its geometry is not an object or its type is neither
    // Polygon nor MultiPolygon; a type that is not a string reads as empty and is skipped too.
    if (!geometry || !geometry->is_object()) continue;
    const auto type_value = geometry->find("type");
    const std::string_view type =
        type_value && type_value->is_string() ? type_value->as_string() : std::string_view{};
    const bool multi = type == "MultiPolygon";
    if (!multi && type != "Polygon") continue;
    const auto coordinates = geometry->find("coordinates");
    // Missing coordinates skip the feature, while coordinates that are present but malformed
    // refuse the layer.
    if (!coordinates) continue;
    if (multi) {
      if (!coordinates->is_array()) {
        return fail(TessellateError::layer(id, "MultiPolygon coordinates not an array"));
      }
      // Each MultiPolygon member becomes its own PolygonRings and therefore its own mesh.
      for (json::Value member : coordinates->elements()) {
        auto rings = polygon_rings_from_json(id, member);
        if (!rings.ok()) return fail(std::move(rings).error());
        polygons.push_back(std::move(rings).value());
      }
    } else {
      auto rings = polygon_rings_from_json(id, *coordinates);
      if (!rings.ok()) return fail(std::move(rings).error());
      polygons.push_back(std::move(rings).value());
    }
  }
  return polygons;
}

}  // namespace

// Rings are appended in order to one flat lon/lat list, and ring_ends records the running position
// count after each ring: rings of 5 and 4 positions give ring_ends {5, 9}. Elements after the
// second in a position are ignored, and an empty ring repeats the previous end.
Result<PolygonRings, TessellateError> polygon_rings_from_json(std::string_view layer_id,
                                                              json::Value coordinates) {
  if (!coordinates.is_array()) {
    return fail(TessellateError::layer(layer_id, "Polygon coordinates not an array"));
  }
  PolygonRings out;
  for (json::Value ring : coordinates.elements()) {
    if (!ring.is_array()) return fail(TessellateError::layer(layer_id, "ring is not an array"));
    for (json::Value position : ring.elements()) {
      if (!position.is_array()) {
        return fail(TessellateError::layer(layer_id, "position is not an array"));
      }
      auto it = position.elements().begin();
      // Fewer than two elements gets the same text as non-number elements; the iterator is only
      // dereferenced after this size check.
      if (position.size() < 2) return fail(TessellateError::layer(layer_id, "non-numeric position"));
      const json::Value lon = *it;
      ++it;
      const json::Value lat = *it;
      if (!lon.is_number() || !lat.is_number()) {
        return fail(TessellateError::layer(layer_id, "non-numeric position"));
      }
      out.lonlat.push_back(lon.to_f64());
      out.lonlat.push_back(lat.to_f64());
    }
    out.ring_ends.push_back(static_cast<std::uint32_t>(out.lonlat.size() / 2));
  }
  return out;
}

// An array whose first element is a number is treated as a position, and any other array has all
// its children pushed.
void update_min_corner(json::Value value, double& min_x, double& min_y) {
  std::vector<json::Value> stack{value};
  while (!stack.empty()) {
    const json::Value v = stack.back();
    stack.pop_back();
    // Scalars and empty arrays contribute nothing.
    if (!v.is_array() || v.size() == 0) continue;
    auto it = v.elements().begin();
    const json::Value first = *it;
    if (!first.is_number()) {
      // A minimum does not depend on the visiting order.
      for (json::Value child : v.elements()) stack.push_back(child);
      continue;
    }
    // An array starting with a number but lacking a numeric second element contributes nothing,
    // and its other elements are not searched.
    if (v.size() < 2) continue;
    ++it;
    const json::Value second = *it;
    if (!second.is_number()) continue;
    const double x = first.to_f64(), y = second.to_f64();
    // Comparisons with NaN are false, so a NaN coordinate never moves the corner.
    if (x < min_x) min_x = x;
    if (y < min_y) min_y = y;
  }
}

void write_flat_mesh(const FlatMesh& mesh, std::string& out) {
  out += "{\"mesh_id\":";
  text::append_u64(out, mesh.mesh_id);
  out += ",\"coordinates\":[";
  for (std::size_t i = 0; i < mesh.coordinates.size(); ++i) {
    if (i) out += ',';
    // Values are joined by bare commas; coordinates use the Canonical layout and indices are
    // unsigned decimals.
    json::append_compact_double(out, mesh.coordinates[i], text::FloatLayout::Canonical);
  }
  out += "],\"indices\":[";
  for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
    if (i) out += ',';
    text::append_u64(out, mesh.indices[i]);
  }
  out += "]}";
}

Result<std::string, TessellateError> tessellate_layers(json::Value layers) {
  // The corner starts at +infinity and stays there if no numeric position exists anywhere, which
  // the check below relies on.
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  // This pass reads every geometry that has coordinates, not only polygons, so points and lines in
  // any layer also pull the one corner that all layers share.
  for (json::Member layer : layers.members()) {
    const auto features = features_of(layer.value);
    if (!features) continue;
    for (json::Value feature : features->elements()) {
      const auto geometry = object_member(feature, "geometry");
      if (!geometry || !geometry->is_object()) continue;
      if (const auto coordinates = geometry->find("coordinates")) {
        update_min_corner(*coordinates, min_x, min_y);
      }
    }
  }

  std::string out = "{";
  bool first_layer = true;
  // These buffers are reused across polygons and cleared for each one, so their capacity carries
  // over.
  std::vector<double> xy;
  std::vector<std::uint32_t> hole_starts;
  for (json::Member layer : layers.members()) {
    auto polygons = gather_polygons(layer.key, layer.value);
    if (!polygons.ok()) return fail(std::move(polygons).error());
    if (!first_layer) out += ',';
    first_layer = false;
    json::append_json_string(out, layer.key);
    out += ":[";
    // Only a layer that has polygons needs a finite corner; a layer without polygons is written as
    // an empty array even when no finite corner exists.
    if (!polygons.value().empty() && !(std::isfinite(min_x) && std::isfinite(min_y))) {
      return fail(TessellateError::layer(layer.key, "no finite coordinates in layer"));
    }
    // No range or pole check: the origin is whatever corner the document has.
    const frames::LocalFrame frame = frames::LocalFrame::at(min_x, min_y);
    bool first_mesh = true;
    for (const PolygonRings& polygon : polygons.value()) {
      const std::size_t count = polygon.lonlat.size() / 2;
      xy.clear();
      xy.reserve(2 * count);
      hole_starts.clear();
      // Hole starts are every ring end except the last, which is the vertex count: ring_ends {5,
      // 9, 12} give hole_starts {5, 9}.
      for (std::size_t r = 1; r < polygon.ring_ends.size(); ++r) {
        hole_starts.push_back(polygon.ring_ends[r - 1]);
      }
      for (std::size_t i = 0; i < count; ++i) {
        const frames::Metres m = frame.project(polygon.lonlat[2 * i], polygon.lonlat[2 * i + 1]);
        xy.push_back(m.x);
        xy.push_back(m.y);
      }
      // Checked after projection: coordinates with no positions at all, such as [] or only empty
      // rings, refuse the layer.
      if (count == 0) return fail(TessellateError::layer(layer.key, "empty polygon ring"));
      // ear_clip's indices count positions in this polygon's xy, so they are also the vertex
      // numbers of the mesh built below.
      auto triangles = ear_clip(xy, hole_starts);
      if (!triangles.ok()) {
        return fail(TessellateError::triangulation(layer.key, triangles.error().message()));
      }
      FlatMesh mesh;
      // Every vertex gets z = 0, giving three values per vertex.
      mesh.coordinates.reserve(3 * count);
      for (std::size_t i = 0; i < count; ++i) {
        mesh.coordinates.insert(mesh.coordinates.end(), {xy[2 * i], xy[2 * i + 1], 0.0});
      }
      mesh.indices = std::move(triangles).value();
      if (!first_mesh) out += ',';
      first_mesh = false;
      write_flat_mesh(mesh, out);
    }
    out += ']';
  }
  out += '}';
  return out;
}

Result<std::string, LayersError> geojson_layers_to_dotbim(std::string_view text) {
  // A parse failure or a non-object root keeps the JSON reader's text; conversion refusals keep
  // TessellateError's text.
  auto doc = json::parse(text);
  if (!doc.ok()) return fail(LayersError{doc.error().message()});
  const json::Value root = doc.value().root();
  if (!root.is_object()) {
    return fail(LayersError{json::root_type_error(root, text, "a map").message()});
  }
  auto out = tessellate_layers(root);
  if (!out.ok()) return fail(LayersError{out.error().message()});
  return std::move(out).value();
}

}  // namespace om::tessellate
