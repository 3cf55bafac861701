#pragma once
// GeoJSON polygon layers to flat triangle meshes: every Polygon (and member of a MultiPolygon)
// of every layer becomes one mesh, projected into one local metre frame at the south-west corner
// of every position in the document and triangulated with its holes. Rings are taken as they
// stand (no closing, opening or reorienting), so a GeoJSON ring's closing position stays a
// vertex of the mesh.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "json/json_error.h"
#include "tessellate/tessellate_error.h"

namespace om::tessellate {

// One polygon's rings: positions as flat lon, lat pairs, and where each ring ends (in positions).
struct PolygonRings {
  std::vector<double> lonlat;
  std::vector<std::uint32_t> ring_ends;
};

// One output mesh: always written with "mesh_id" 0.
struct FlatMesh {
  std::uint32_t mesh_id = 0;
  std::vector<double> coordinates;  // x, y, z per vertex
  std::vector<std::uint32_t> indices;
};

// Reads one polygon's "coordinates" value; refusals are `Layer` texts.
Result<PolygonRings, TessellateError> polygon_rings_from_json(std::string_view layer_id,
                                                              json::Value coordinates);

// Lowers (min_x, min_y) over every position nested in `value` (an array whose first element is a
// number and whose second is a number). Walks with an explicit stack; never fails.
void update_min_corner(json::Value value, double& min_x, double& min_y);

// The output document for the parsed input object `layers` (members in document order).
Result<std::string, TessellateError> tessellate_layers(json::Value layers);

// The whole call: parse `text` (one JSON object), convert, write. A text that is not one JSON
// object is refused with the JSON reader's text.
struct LayersError {
  std::string text;
  std::string message() const { return text; }
};
Result<std::string, LayersError> geojson_layers_to_dotbim(std::string_view text);

// Appends a flat mesh as {"mesh_id":..,"coordinates":[..],"indices":[..]}.
void write_flat_mesh(const FlatMesh& mesh, std::string& out);

}  // namespace om::tessellate
