/*
 * Turns a tile's site layers into a `GeometryBody`. The three member layers are copied mesh by
 * mesh, with their stored member objects rebuilt as extras. The vegetation layer's value is split
 * into meshes and Point features, and ground materials are taken entry by entry. The shape flag
 * selects the JS dialect for member extras, the sorted group value over the in-order one, and
 * whether a vegetation layer with texts but no mesh still gives a mesh group.
 */
#include "site_artifacts/tile_body.h"

#include "binary_geometry/source_groups.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "site_artifacts/artifact_texts.h"

namespace om::artifacts {

namespace {

constexpr json::ParseOptions kStoredText{.max_depth = 1u << 20};

// A member's stored object (a kept document's text, or a terrain entry's members one by one),
// as a body's extras.
std::optional<json::OwnedDocument> member_extras(const site::MeshEntry& entry, bool js_dialect) {
  if (entry.members) {
    // Terrain entries are rebuilt from each member's stored text, skipping the two packed members.
    std::string text = "{";
    for (const terrain::JsonMember& m : *entry.members) {
      if (m.key == "coordinates" || m.key == "indices") continue;
      if (text.size() > 1) text += ',';
      json::append_json_string(text, m.key);
      text += ':';
      text += m.value.text;
    }
    text += '}';
    auto doc = json::parse(text, kStoredText);
    // Stored text that does not parse gives no extras rather than a refusal.
    if (!doc) return std::nullopt;
    // `doc` is local: `mesh_extras` rebuilds its result from text, so the returned extras do not
    // refer to it.
    return mesh_extras(doc.value().root(), js_dialect);
  }
  // An empty stored object gives no extras without being parsed.
  if (entry.object_text == "{}") return std::nullopt;
  auto doc = json::parse(entry.object_text, kStoredText);
  // Stored text that is not an object also gives no extras.
  if (!doc || !doc.value().root().is_object()) return std::nullopt;
  return mesh_extras(doc.value().root(), js_dialect);
}

Status<std::string> add_member_group(std::vector<BodyMeshGroup>& out, std::string_view name,
                                     const std::optional<std::vector<site::MeshView>>& layer,
                                     bool js_dialect) {
  // An absent layer adds no group, while a present empty layer adds an empty one.
  if (!layer) return Ok{};
  BodyMeshGroup& group = out.emplace_back();
  group.name = name;
  group.meshes.reserve(layer->size());
  for (const site::MeshView& view : *layer) {
    // A member without indices cannot be packed and refuses the tile.
    if (!view.indices) {
      return fail(artifact_text(ArtifactTextKind::MemberNotPackable, name, view.id));
    }
    BodyMesh& mesh = group.meshes.emplace_back();
    mesh.id = view.id;
    mesh.coordinates = view.coordinates;
    // Coordinates and indices are copied, so the body owns them apart from the layers.
    mesh.indices = *view.indices;
    mesh.extras = member_extras(view.entry, js_dialect);
  }
  return Ok{};
}

Result<const site::GroupValue*, std::string> layer_value(site::GroupTexts& group, bool sorted) {
  // The shape-preserving mode takes the sorted group value, and otherwise the value in order.
  return sorted ? site::group_value_sorted(group) : site::group_value_in_order(group);
}

}  // namespace

Result<GeometryBody, std::string> build_artifact_body(site::SiteTileLayers& layers,
                                                      bool preserve_body_shape) {
  GeometryBody body;
  // Member groups are added in this fixed order, the order the body reader uses.
  for (auto [name, layer] : {std::pair{kGeometriesGroup, &layers.geometries},
                             std::pair{kContextGroup, &layers.context},
                             std::pair{kGroundGroup, &layers.ground}}) {
    if (auto s = add_member_group(body.mesh_groups, name, *layer, preserve_body_shape); !s) {
      return fail(std::move(s).error());
    }
  }

  std::vector<BodySourceEntry> trees;
  BodyMeshGroup vegetation{kVegetationGroup, {}};
  if (layers.vegetation.non_empty()) {
    auto value = layer_value(layers.vegetation, preserve_body_shape);
    if (!value) return fail(std::move(value).error());
    for (const json::Member& m : value.value()->members()) {
      if (is_point_feature(m.value)) {
        trees.push_back({m.key, m.value});
        continue;
      }
      // Vegetation meshes go through the body reader's mesh path: no boolean coordinates, and
      // extras never in the JS dialect, even when shape-preserving.
      auto mesh = read_body_mesh(kVegetationGroup, m.key, m.value, false);
      if (!mesh) return fail(std::move(mesh).error());
      vegetation.meshes.push_back(std::move(mesh).value());
    }
  }
  // An empty vegetation group is kept only in the shape-preserving mode, and only when the layer
  // has texts.
  if (!vegetation.meshes.empty() ||
      (preserve_body_shape && layers.vegetation.texts != nullptr)) {
    body.mesh_groups.push_back(std::move(vegetation));
  }

  // Ground materials are added whenever the layer has texts, whatever the shape flag.
  if (layers.ground_materials.texts != nullptr) {
    auto value = layer_value(layers.ground_materials, preserve_body_shape);
    if (!value) return fail(std::move(value).error());
    BodySourceGroup& group = body.source_groups.emplace_back();
    group.name = kGroundMaterialsGroup;
    for (const json::Member& m : value.value()->members()) group.entries.push_back({m.key, m.value});
  }
  // Trees follow ground materials, matching the reader's order of source groups.
  if (!trees.empty()) body.source_groups.push_back({kVegetationGroup, std::move(trees)});
  return body;
}

}  // namespace om::artifacts
