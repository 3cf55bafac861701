#pragma once
// A geometry body: everything one geometry frame carries (mesh groups, GeoJSON source groups,
// optional sensors and compact vegetation instances), in memory. Every route to a geometry
// frame builds one and hands it to `encode_body_frame`; no JSON text of the body is written.
//
// A body owns its coordinates, indices and each mesh's other members; mesh ids, group names,
// source keys and source values are views into whatever it was built from (a tile's layers, a
// parsed body document), which must outlive the body until it is encoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "json/owned_document.h"

namespace om::artifacts {

struct BodyMesh {
  std::string_view id;
  std::vector<double> coordinates;     // x, y, z per vertex; not checked here
  std::vector<std::uint32_t> indices;  // three per triangle; not checked here
  // The mesh object's members other than "coordinates" and "indices", in the order stated
  // where the body is built; none when there are no such members.
  std::optional<json::OwnedDocument> extras;
};

struct BodyMeshGroup {
  std::string_view name;
  std::vector<BodyMesh> meshes;  // a present group may be empty
};

struct BodySourceEntry {
  std::string_view key;
  json::Value value;
};

struct BodySourceGroup {
  std::string_view name;
  std::vector<BodySourceEntry> entries;
};

struct BodySensors {
  std::vector<double> points;                  // x, y, z per point
  std::optional<std::vector<double>> normals;  // x, y, z per normal
};

struct BodyInstances {
  // {"registryVersion": text, "groups": [{"template", "ids", "start"}, ...]}
  json::OwnedDocument metadata;
  std::vector<std::uint8_t> values;  // f32 little-endian, four per tree
};

struct GeometryBody {
  std::vector<BodyMeshGroup> mesh_groups;
  std::vector<BodySourceGroup> source_groups;
  std::optional<BodySensors> sensors;
  std::optional<BodyInstances> vegetation_instances;
  bool keep_vertices = false;  // true: meshes are packed as given, never welded
};

// The mesh group names of a body, in the order the body writer and reader put them.
inline constexpr std::string_view kGeometriesGroup = "geometries";
inline constexpr std::string_view kContextGroup = "context-geometry";
inline constexpr std::string_view kGroundGroup = "ground-geometry";
inline constexpr std::string_view kVegetationGroup = "vegetation";
inline constexpr std::string_view kGroundMaterialsGroup = "ground-materials";

// One mesh object: "coordinates" numbers (JSON true and false as 1.0 and 0.0 with
// `allow_booleans`), finite; "indices" wire indices; every other member into `extras`, in the
// object's order. `group` only names the mesh in refusals.
Result<BodyMesh, std::string> read_body_mesh(std::string_view group, std::string_view id,
                                             json::Value value, bool allow_booleans);

// The members of `object` other than "coordinates" and "indices", in its order, as an owned
// object; none when there are none. With `js_dialect` the object is written in the JS dialect
// and read back (keys in UTF-16 order at every level, integral floats as integers, -0 as 0).
std::optional<json::OwnedDocument> mesh_extras(json::Value object, bool js_dialect);

}  // namespace om::artifacts
