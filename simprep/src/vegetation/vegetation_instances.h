#pragma once
// Compact vegetation instances: each template named once per group and, per tree, an identifier
// and four numbers (scale_xy, scale_z, tx, ty as little-endian doubles, base64 in
// `instances_bin`), stamped with the registry version the trees were sized with. Expansion places
// the very numbers the placed meshes carry, and refuses a document of another version first.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "json/json_record.h"
#include "vegetation/tree_meshes.h"
#include "vegetation/vegetation_error.h"
#include "vegetation/vegetation_registry.h"

namespace om::vegetation {

struct VegetationInstanceGroup {
  std::string template_id;
  std::vector<std::string> ids;
  std::string instances_bin;
};

struct VegetationInstances {
  std::string registry_version;
  std::vector<VegetationInstanceGroup> groups;
};

// Bytes of one tree's record: scale_xy, scale_z, tx, ty.
inline constexpr std::size_t kInstanceRecordBytes = 32;

// The trees' identifiers: a feature's text `id`, else "tree-" and its list position.
std::vector<std::string> tree_identifiers(json::Value feature_list);

Result<VegetationInstances, VegetationError> group_tree_instances(
    const std::vector<std::pair<std::string, json::Value>>& trees, double reference_lon,
    double reference_lat, std::span<const VegetationTemplate> templates,
    std::string_view registry_version);

// Every tree as (identifier, mesh) in tree order: groups in document order, trees in `ids` order.
Result<std::vector<std::pair<std::string, TreeMesh>>, VegetationError> expand_instance_groups(
    const VegetationInstances& instances, std::span<const VegetationTemplate> templates,
    std::string_view expected_version);

// The host calls, on the calling thread.
Result<std::string, std::string> instances_from_points_entry(std::string_view features_json,
                                                             double reference_lon,
                                                             double reference_lat,
                                                             std::string_view registry_json,
                                                             std::string_view registry_version);
Result<std::string, std::string> expand_instances_entry(std::string_view instances_json,
                                                        std::string_view registry_json,
                                                        std::string_view expected_version);

}  // namespace om::vegetation

template <>
struct om::json::Record<om::vegetation::VegetationInstanceGroup> : om::json::RecordDefaults {
  using T = om::vegetation::VegetationInstanceGroup;
  static constexpr std::string_view name = "VegetationInstanceGroup";
  static constexpr auto fields =
      std::tuple{json::field("template", &T::template_id), json::field("ids", &T::ids),
                 json::field("instances_bin", &T::instances_bin)};
};

template <>
struct om::json::Record<om::vegetation::VegetationInstances> : om::json::RecordDefaults {
  using T = om::vegetation::VegetationInstances;
  static constexpr std::string_view name = "VegetationInstances";
  static constexpr auto fields = std::tuple{json::field("registry-version", &T::registry_version),
                                            json::field("groups", &T::groups)};
};
