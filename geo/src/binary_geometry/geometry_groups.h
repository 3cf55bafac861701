#pragma once
// The six geometry groups a request body carries, and the constants the host queries beside
// them. The row order is the group index used elsewhere (bit i of a tile's presence mask).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace om {

enum class GroupShape : std::uint8_t { FlatMeshMap, Instances, MeshOrGeoJson, MaterialsObject };
enum class GroupHashKind : std::uint8_t { MeshLeaf, Instances, GroundLayer, None };

inline constexpr std::array<std::string_view, 4> kGroupShapeWords = {
    "flat-mesh-map", "instances", "mesh-or-geo-json", "materials-object"};
inline constexpr std::array<std::string_view, 4> kGroupHashWords = {
    "mesh-leaf", "instances", "ground-layer", "none"};

struct GeometryGroup {
  std::string_view name;
  GroupShape shape;
  GroupHashKind hashed;
  bool per_id;
  bool referenceable;

  std::string_view shape_word() const { return kGroupShapeWords[static_cast<std::size_t>(shape)]; }
  std::string_view hash_word() const { return kGroupHashWords[static_cast<std::size_t>(hashed)]; }
};

// The host's dict of a group: these keys, in this order, holding the name, the shape and hash
// words and the two flags.
namespace group_keys {
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kShape = "shape";
inline constexpr std::string_view kPerId = "per_id";
inline constexpr std::string_view kHashed = "hashed";
inline constexpr std::string_view kReferenceable = "referenceable";
}  // namespace group_keys

inline constexpr std::array<GeometryGroup, 6> GEOMETRY_GROUPS = {{
    {"geometries", GroupShape::FlatMeshMap, GroupHashKind::MeshLeaf, true, true},
    {"context-geometry", GroupShape::FlatMeshMap, GroupHashKind::MeshLeaf, true, true},
    {"ground-geometry", GroupShape::FlatMeshMap, GroupHashKind::MeshLeaf, true, true},
    {"vegetation", GroupShape::MeshOrGeoJson, GroupHashKind::None, false, true},
    {"vegetation-instances", GroupShape::Instances, GroupHashKind::Instances, false, true},
    {"ground-materials", GroupShape::MaterialsObject, GroupHashKind::GroundLayer, false, true},
}};

// The body fields of a binary geometry document: the six groups, then the sensors.
inline constexpr std::array<std::string_view, 8> BINARY_GEOMETRY_FIELDS = {
    "geometries",   "context-geometry",     "ground-geometry", "vegetation",
    "vegetation-instances", "ground-materials", "sensor-points",   "sensor-normals"};

inline constexpr std::uint32_t GEOMETRY_SCHEMA_VERSION = 2;
// The most sensors one surface job computes, caller-supplied or synthesized.
inline constexpr std::uint32_t MAX_SENSORS_PER_JOB = 300000;

// The group of that exact name (case-sensitive, whole text), if any.
constexpr const GeometryGroup* find_geometry_group(std::string_view name) {
  for (const GeometryGroup& g : GEOMETRY_GROUPS) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

// A group's row position in GEOMETRY_GROUPS: its index in group masks and presence bits.
constexpr std::size_t geometry_group_index(const GeometryGroup& g) {
  return static_cast<std::size_t>(&g - GEOMETRY_GROUPS.data());
}

// Whether a submission may name the group through an acknowledged document (or upload it as
// one): referenceable, hashed, and not the ground materials, which always travel in the body.
constexpr bool reuse_eligible(const GeometryGroup& g) {
  return g.referenceable && g.hashed != GroupHashKind::None && g.name != "ground-materials";
}

namespace detail {
constexpr bool only_these_reuse_eligible() {
  constexpr std::string_view eligible[] = {"geometries", "context-geometry", "ground-geometry",
                                           "vegetation-instances"};
  for (const GeometryGroup& g : GEOMETRY_GROUPS) {
    bool listed = false;
    for (std::string_view name : eligible) listed = listed || name == g.name;
    if (listed != reuse_eligible(g)) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::only_these_reuse_eligible(),
              "exactly geometries, context-geometry, ground-geometry and vegetation-instances may "
              "be referenced or uploaded");

}  // namespace om
