/*
 * Checks a geometry document's source groups against their listed order and the mesh groups,
 * returning the first failing rule's refusal text. check_source_groups takes each group in turn,
 * finds its order entry, checks the listing, then checks the entries' content with
 * is_point_feature or is_feature_collection. The vegetation mesh ids are gathered once up front
 * for the disjointness check.
 */
#include "binary_geometry/source_groups.h"

#include <string_view>
#include <unordered_set>

namespace om {
namespace {

bool is_string(std::optional<json::Value> v, std::string_view text) {
  return v && v->is_string() && v->as_string() == text;
}

// An empty features array passes; only each feature's type is checked, never its geometry.
bool is_feature_collection(json::Value v) {
  if (!v.is_object() || !is_string(v.find("type"), "FeatureCollection")) return false;
  const auto features = v.find("features");
  if (!features || !features->is_array()) return false;
  for (json::Value f : features->elements()) {
    if (!f.is_object() || !is_string(f.find("type"), "Feature")) return false;
  }
  return true;
}

}  // namespace

bool is_point_feature(json::Value v) {
  if (!v.is_object()) return false;
  const auto geometry = v.find("geometry");
  if (!geometry || !geometry->is_object()) return false;
  if (!is_string(v.find("type"), "Feature") || !is_string(geometry->find("type"), "Point")) {
    return false;
  }
  const auto coordinates = geometry->find("coordinates");
  // At least two numbers are required, so [1] or [1,"2"] fails, while a third number is allowed.
  if (!coordinates || !coordinates->is_array() || coordinates->size() < 2) return false;
  for (json::Value c : coordinates->elements()) {
    if (!c.is_number()) return false;
  }
  return true;
}

std::optional<std::string> check_source_groups(
    std::optional<json::Value> sources,
    std::span<const std::pair<std::string, std::vector<std::string>>> source_order,
    std::span<const MeshGroup> mesh_groups) {
  // Without sources the order must be empty, since its length is compared against zero groups.
  const std::size_t group_count = sources ? sources->size() : 0;
  if (source_order.size() != group_count) return "source order must cover every source group";
  if (!sources) return std::nullopt;

  // Views into mesh_groups' ids, used only while this call runs.
  std::unordered_set<std::string_view> vegetation_meshes;
  for (const MeshGroup& g : mesh_groups) {
    if (g.name != "vegetation") continue;
    for (const MeshSpan& m : g.meshes) vegetation_meshes.insert(m.id);
  }

  for (const json::Member group : sources->members()) {
    const bool vegetation = group.key == "vegetation";
    if (!vegetation && group.key != "ground-materials") return "unknown source geometry group";
    if (!group.value.is_object()) return "source geometry group must be an object";
    const std::vector<std::string>* order = nullptr;
    // A linear lookup with no early exit: if a name appears twice, the last entry is used.
    for (const auto& [name, keys] : source_order) {
      if (name == group.key) order = &keys;
    }
    if (!order) return "source order must cover every source group";
    // Each listed key must name an entry and none may repeat; with as many keys as entries,
    // every entry is then listed exactly once.
    if (order->size() != group.value.size()) {
      return "source order must list each source entry exactly once";
    }
    std::unordered_set<std::string_view> entries;
    entries.reserve(order->size());
    for (const json::Member entry : group.value.members()) entries.insert(entry.key);
    std::unordered_set<std::string_view> listed;
    listed.reserve(order->size());
    for (const std::string& key : *order) {
      if (!listed.insert(key).second || !entries.contains(key)) {
        return "source order must list each source entry exactly once";
      }
    }
    if (vegetation) {
      // The disjointness check runs before the Point check, so an entry that fails both gets the
      // disjointness refusal.
      if (!vegetation_meshes.empty()) {
        for (const json::Member entry : group.value.members()) {
          if (vegetation_meshes.contains(entry.key)) {
            return "vegetation source and mesh ids must be disjoint";
          }
        }
      }
      for (const json::Member entry : group.value.members()) {
        if (!is_point_feature(entry.value)) return "vegetation sources must be GeoJSON Point features";
      }
    } else {
      for (const json::Member entry : group.value.members()) {
        if (!is_feature_collection(entry.value)) {
          return "ground-material sources must be GeoJSON FeatureCollections";
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace om
