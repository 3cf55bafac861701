#pragma once
// Building footprints (GeoJSON features in degrees) to closed prism meshes in a local metre
// frame: a floor at z = 0, a roof at the building's height, a wall quad on every ring edge.
// Features sharing a building id merge into one mesh.
//
// Contract for the callers that run the walk themselves (the tiled building functions):
// - building_id uses exactly the index passed for its fallback id ("unknown-{index}");
// - footprint_rings returns a geometry's polygons in document order;
// - extrude_prism numbers its new vertices after those already in the mesh, so several polygons
//   and features append to one mesh; on failure it returns the message (to be wrapped as a
//   Footprint error with the building id) and leaves the mesh unchanged;
// - the frame passed is the caller's own LocalFrame.
// The height rule of extrude_feature_collection (footprint_height) is theirs to apply too.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "extrude/extrusion_error.h"
#include "frames/local_frame.h"
#include "json/json_document.h"

namespace om::extrude {

// Rings of (lon, lat) without a repeated closing position, each of three positions or more; the
// first is the outer ring (counter-clockwise), the others holes (clockwise).
struct FootprintPolygon {
  std::vector<std::vector<frames::LonLat>> rings;
};

struct BuildingMesh {
  std::vector<double> coordinates;  // x y z per vertex, metres
  std::vector<std::uint32_t> indices;
};

// The attributes a mesh cannot carry, as JSON texts ("null" when absent).
struct BuildingAttributeRecord {
  double height = 0;  // written null when not finite
  std::string min_height = "null";
  std::string num_floors = "null";
  std::string source_id = "null";
};

struct BuildingEntry {
  std::string id;
  std::uint32_t mesh_id = 0;
  BuildingMesh mesh;
  BuildingAttributeRecord attributes;
};

// Both output maps share ids and order: entry i is the building with mesh_id entries[i].mesh_id.
struct ExtrudedBuildings {
  std::vector<BuildingEntry> entries;
};

std::string building_id(json::Value feature, std::uint64_t index);
std::vector<FootprintPolygon> footprint_rings(json::Value geometry);
std::optional<FootprintPolygon> footprint_polygon(json::Value coordinates);

// The roof height of a feature: its positive finite "properties"/"height" number, else the default.
double footprint_height(json::Value feature, double default_height);

// Appends the prism of `polygon` to `mesh`; on failure returns the message and changes nothing.
std::optional<std::string> extrude_prism(BuildingMesh& mesh, const FootprintPolygon& polygon,
                                         const frames::LocalFrame& frame, double height);

Result<ExtrudedBuildings, ExtrusionError> extrude_feature_collection(
    std::span<const json::Value> features, double origin_lon, double origin_lat,
    double default_height);

// {"id":{"mesh_id":q,"coordinates":[..],"indices":[..]},...}
void write_building_mesh_map(const ExtrudedBuildings& buildings, std::string& out);
// {"id":{"height":..,"min_height":..,"num_floors":..,"source_id":..},...}
void write_building_attributes(const ExtrudedBuildings& buildings, std::string& out);

}  // namespace om::extrude
