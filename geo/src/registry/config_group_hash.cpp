/*
 * Hashes one named group of a request: the model is checked and the JSON parsed, an empty group
 * yields "", and the rest takes one of three routes. Building attributes become a canonical
 * {"doc": {...}} text of each building's non-mesh members sorted by key; listed geometry groups of
 * non-interior models go to geometry_group_hash_core; anything else, or a rule that returns no
 * hash, is hashed as {"doc": group} written in the canonical config form.
 */
#include "registry/config_group_hash.h"

#include <algorithm>
#include <vector>

#include "binary_geometry/geometry_group_hash.h"
#include "hash/content_hash.h"
#include "json/config_writer.h"
#include "json/string_escape.h"
#include "registry/field_registry.h"
#include "registry/request_defaults.h"
#include "registry/schedule_json.h"

namespace om::registry {
namespace {

constexpr std::string_view kBuildingAttributes = "building-attributes";

// The groups whose content the geometry hash rules read.
constexpr std::string_view kGeometryRuleGroups[] = {
    "geometries",       "vegetation",       "ground-geometry",
    "context-geometry", "ground-materials", "vegetation-instances"};

// Only null and zero-size arrays or objects count as empty; 0, false and "" are still hashed.
bool is_empty_group(json::Value v) {
  return v.is_null() || ((v.is_array() || v.is_object()) && v.size() == 0);
}

// Mesh data of a building is covered by the geometry hashes; only its other attributes count.
bool is_mesh_key(std::string_view key) {
  // This is a prefix match, so a key such as coordinates2 is dropped as well.
  return key.starts_with("coordinates") || key.starts_with("indices");
}

std::vector<json::Member> sorted_members(json::Value object, bool drop_mesh_keys) {
  std::vector<json::Member> members;
  members.reserve(object.size());
  for (const json::Member m : object.members()) {
    if (!drop_mesh_keys || !is_mesh_key(m.key)) members.push_back(m);
  }
  std::sort(members.begin(), members.end(),
            [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return members;
}

// {"doc": {id: attributes without mesh keys, or {} for a building that is not an object}}
std::string building_attributes_text(json::Value buildings, std::size_t reserve) {
  std::string text;
  // The input length serves as a size estimate; the extra room covers the wrapper text.
  text.reserve(reserve + 16);
  json::FloatMemo memo;
  text += "{\"doc\":{";
  bool first_building = true;
  // Building ids themselves are never filtered; mesh keys are dropped only one level down, inside
  // each building.
  for (const json::Member& b : sorted_members(buildings, false)) {
    if (!first_building) text += ',';
    first_building = false;
    json::append_json_string(text, b.key);
    text += ":{";
    if (b.value.is_object()) {
      bool first = true;
      for (const json::Member& m : sorted_members(b.value, true)) {
        if (!first) text += ',';
        first = false;
        json::append_json_string(text, m.key);
        text += ':';
        json::write_canonical_config(m.value, text, memo);
      }
    }
    text += '}';
  }
  text += "}}";
  return text;
}

std::string document_text(json::Value value, std::size_t reserve) {
  std::string text;
  text.reserve(reserve + 16);
  json::FloatMemo memo;
  text += "{\"doc\":";
  json::write_canonical_config(value, text, memo);
  text += '}';
  return text;
}

}  // namespace

Result<std::string, ConfigHashV2Error> config_group_hash(std::string_view model,
                                                         std::string_view name,
                                                         std::string_view group_json) {
  if (model_spec(model) == nullptr) return fail(ConfigHashV2Error::unknown_model(model));
  auto parsed = parse_argument(group_json, "group_json");
  if (!parsed) return fail(std::move(parsed).error());
  const json::Document doc = std::move(parsed).value();
  const json::Value group = doc.root();

  // This is checked before the name, so an empty building-attributes group also yields "".
  if (is_empty_group(group)) return std::string();

  if (name == kBuildingAttributes) {
    if (!group.is_object()) {
      return fail(ConfigHashV2Error::bad_group(kBuildingAttributes,
                                               "not a JSON object keyed by building id"));
    }
    return hash::config_text_digest(building_attributes_text(group, group_json.size()));
  }

  // Interior models skip the geometry rules and always take the document hash.
  if (!is_interior_model(model) &&
      std::find(std::begin(kGeometryRuleGroups), std::end(kGeometryRuleGroups), name) !=
          std::end(kGeometryRuleGroups)) {
    auto rule = geometry_group_hash_core(name, group);
    if (!rule) return fail(ConfigHashV2Error::bad_group(name, rule.error().message()));
    // When the rule gives no hash, control falls through to the document hash below.
    if (rule.value()) return std::move(*rule.value());
  }
  return hash::config_text_digest(document_text(group, group_json.size()));
}

}  // namespace om::registry
