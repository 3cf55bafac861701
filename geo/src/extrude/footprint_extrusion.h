#pragma once
// Building footprints (GeoJSON features in degrees) to closed prism meshes in a local metre
// frame: a floor at z = 0, a roof at the building's height, a wall quad on every ring edge.
// Features sharing a building id merge into one mesh.
//
// There is one walk (`ExtrusionWalk`): it decides which footprints become buildings, under which
// id, to which height, in which order. It reads a footprint through a `FootprintView`, so parsed
// features (extrude_feature_collection) and the records of another reader (the tiled building
// functions, whose footprints borrow their geometry from the parsed area) are extruded alike.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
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

// One value of an attribute row: a parsed value written as it was read, a float (canonical
// layout), a whole number, or null (monostate).
using RowValue = std::variant<std::monostate, json::Value, double, std::int64_t>;

// One footprint as the walk reads it.
struct FootprintView {
  // The building id candidates in their order: properties "source_id", properties "id", the
  // feature's "id"; the first number or non-empty string decides.
  std::array<std::optional<json::Value>, 3> id_candidates;
  // Absent (not an object, no geometry, a null one): the footprint is skipped.
  std::optional<json::Value> geometry;
  // Its own height (finite, above 0); absent: the walk's default.
  std::optional<double> height;
  RowValue min_height, num_floors, source_id;
};

// A parsed feature as the walk reads it (any JSON value).
FootprintView footprint_view(json::Value feature);

std::string building_id(std::span<const std::optional<json::Value>> candidates,
                        std::uint64_t index);
std::string building_id(json::Value feature, std::uint64_t index);
std::vector<FootprintPolygon> footprint_rings(json::Value geometry);
std::optional<FootprintPolygon> footprint_polygon(json::Value coordinates);

// The roof height of a feature: its positive finite "properties"/"height" number, else the default.
double footprint_height(json::Value feature, double default_height);

// Appends the prism of `polygon` to `mesh`; on failure returns the message and changes nothing.
std::optional<std::string> extrude_prism(BuildingMesh& mesh, const FootprintPolygon& polygon,
                                         const frames::LocalFrame& frame, double height);

// The extrusion walk in one frame: footprints added in order, each with the index its fallback
// id ("unknown-{index}") is numbered by; the first prism that cannot be built ends the walk.
class ExtrusionWalk {
 public:
  ExtrusionWalk(const frames::LocalFrame& frame, double default_height)
      : frame_(frame), default_height_(default_height) {}
  Status<ExtrusionError> add(const FootprintView& footprint, std::uint64_t index);
  ExtrudedBuildings finish() &&;

 private:
  frames::LocalFrame frame_;
  double default_height_;
  ExtrudedBuildings out_;
  std::unordered_map<std::string, std::size_t> slot_of_;
};

Result<ExtrudedBuildings, ExtrusionError> extrude_feature_collection(
    std::span<const json::Value> features, double origin_lon, double origin_lat,
    double default_height);

// {"id":{"mesh_id":q,"coordinates":[..],"indices":[..]},...}
void write_building_mesh_map(const ExtrudedBuildings& buildings, std::string& out);
// {"id":{"height":..,"min_height":..,"num_floors":..,"source_id":..},...}
void write_building_attributes(const ExtrudedBuildings& buildings, std::string& out);

}  // namespace om::extrude
