#pragma once
// The one model of a geometry document, whatever its schema: named mesh groups cutting the
// coordinate and index sections into meshes, the compact instances cutting the instance section
// into groups, and the source entries. Every start and count counts section values (elements),
// never vertices, triangles or instances.
//
// Read from text under the record rules: unknown members refused, integers only from integer
// tokens and within range, every record but the top level also in array form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/json_record.h"

namespace om {

struct MeshSpan {
  std::string id;
  std::uint64_t coordinate_start;
  std::uint64_t coordinate_count;
  std::uint64_t index_start;
  std::uint64_t index_count;
  // Any JSON values, members in input order; absent reads as empty.
  json::Defaulted<json::OwnedObject> attributes;

  bool has_attributes() const {
    return attributes.value.doc && attributes.value.value().size() != 0;
  }
};

struct MeshGroup {
  std::string name;
  std::vector<MeshSpan> meshes;
};

struct InstanceGroup {
  std::string template_name;
  std::vector<std::string> ids;
  std::uint64_t start;
};

struct InstanceMetadata {
  std::string registry_version;
  std::vector<InstanceGroup> groups;
};

struct GeometryMetadata {
  std::uint16_t schema_version;
  std::vector<MeshGroup> groups;
  std::optional<InstanceMetadata> instances;
  // Source group name to (entry key to feature), members in input order; absent reads as empty.
  json::Defaulted<json::OwnedObject> sources;
  // Source group name to entry keys; held sorted by name (byte order) once read.
  json::Defaulted<json::Map<std::vector<std::string>>> source_order;

  bool has_sources() const { return sources.value.doc && sources.value.value().size() != 0; }
};

// The mesh group names a document may use, each at most once.
inline constexpr std::array<std::string_view, 8> kKnownMeshGroups = {
    "geometries", "context-geometry", "ground-geometry", "vegetation",
    "barriers",   "openings",         "spatialVolumes",  "sensor-surfaces"};

}  // namespace om

template <>
struct om::json::Record<om::MeshSpan> : om::json::RecordDefaults {
  static constexpr std::string_view name = "MeshSpan";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{
      json::field("id", &MeshSpan::id),
      json::field("coordinateStart", &MeshSpan::coordinate_start),
      json::field("coordinateCount", &MeshSpan::coordinate_count),
      json::field("indexStart", &MeshSpan::index_start),
      json::field("indexCount", &MeshSpan::index_count),
      json::field("attributes", &MeshSpan::attributes)};
};

template <>
struct om::json::Record<om::MeshGroup> : om::json::RecordDefaults {
  static constexpr std::string_view name = "MeshGroup";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields =
      std::tuple{json::field("name", &MeshGroup::name), json::field("meshes", &MeshGroup::meshes)};
};

template <>
struct om::json::Record<om::InstanceGroup> : om::json::RecordDefaults {
  static constexpr std::string_view name = "InstanceGroup";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{json::field("template", &InstanceGroup::template_name),
                                            json::field("ids", &InstanceGroup::ids),
                                            json::field("start", &InstanceGroup::start)};
};

template <>
struct om::json::Record<om::InstanceMetadata> : om::json::RecordDefaults {
  static constexpr std::string_view name = "InstanceMetadata";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields =
      std::tuple{json::field("registryVersion", &InstanceMetadata::registry_version),
                 json::field("groups", &InstanceMetadata::groups)};
};

template <>
struct om::json::Record<om::GeometryMetadata> : om::json::RecordDefaults {
  static constexpr std::string_view name = "GeometryMetadata";
  static constexpr RecordForms forms = RecordForms::ObjectOnly;
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields =
      std::tuple{json::field("schemaVersion", &GeometryMetadata::schema_version),
                 json::field("groups", &GeometryMetadata::groups),
                 json::field("instances", &GeometryMetadata::instances),
                 json::field("sources", &GeometryMetadata::sources),
                 json::field("sourceOrder", &GeometryMetadata::source_order)};
};
