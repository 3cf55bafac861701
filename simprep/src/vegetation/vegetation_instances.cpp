/*
 * Turns tree features into compact instance groups and back again. group_tree_instances resolves
 * each feature's template, computes its scales and plan position, and stores four doubles per
 * tree, base64-encoded, in one group per template. prepare_expansion then runs every possible
 * refusal (version, decoding, record count, template check, size estimate) before
 * expand_instance_groups or expand_instances_entry places any tree. The entry functions read the
 * JSON texts and return each refusal as its message string.
 */
#include "vegetation/vegetation_instances.h"

#include <bit>
#include <cstring>

#include "base64/base64.h"
#include "flat_table/growth_safe_table.h"
#include "json/compact_record_writer.h"
#include "json/json_reader.h"
#include "vegetation/tree_placement.h"

namespace om::vegetation {
namespace {

// Records are raw double bytes, encoded and decoded by reinterpretation, so their layout is the
// native one.
static_assert(std::endian::native == std::endian::little, "records are little-endian doubles");

// A linear search in which the first template with a matching id wins.
const VegetationTemplate* find_template(std::span<const VegetationTemplate> templates,
                                        std::string_view id) {
  for (const VegetationTemplate& t : templates) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// One group after the decode pass: its template and its records.
struct DecodedGroup {
  const VegetationTemplate* tmpl;
  // Laid out as scale_xy, scale_z, x, y, the order group_tree_instances writes and place_template
  // takes.
  std::vector<double> records;  // four values per id
};

// The version gate, the decode pass, then every group's template check: everything that can
// refuse, in that order, before any tree is placed. The triangles come back per group.
struct Expansion {
  std::vector<DecodedGroup> groups;
  // Each group's triangles are written as JSON text once, and every tree of that group reuses it.
  std::vector<std::string> indices_json;  // per group
};

Result<Expansion, VegetationError> prepare_expansion(const VegetationInstances& instances,
                                                     std::span<const VegetationTemplate> templates,
                                                     std::string_view expected_version) {
  // The versions are compared as exact texts.
  if (instances.registry_version != expected_version) {
    return fail(VegetationError::registry_version_skew(instances.registry_version,
                                                       std::string(expected_version)));
  }
  Expansion e;
  e.groups.reserve(instances.groups.size());
  for (const VegetationInstanceGroup& g : instances.groups) {
    const VegetationTemplate* t = find_template(templates, g.template_id);
    if (!t) return fail(VegetationError::model_not_found(g.template_id));
    const auto size = base64::decoded_size(g.instances_bin);
    std::vector<double> records;
    std::optional<base64::DecodeError> bad;
    if (!size) {
      bad = size.error();
    } else {
      // The byte count is rounded up to whole doubles so the decoder has room, for example 70
      // bytes into 9 doubles.
      records.resize((size.value() + 7) / 8);
      auto decoded =
          base64::decode_into(g.instances_bin, reinterpret_cast<std::uint8_t*>(records.data()));
      if (!decoded) bad = decoded.error();
    }
    if (bad) return fail(VegetationError::corrupt_payload("bad instances_bin: " + bad->message()));
    // Checked after decoding: well-formed base64 is still refused unless it holds exactly one
    // record per id.
    if (size.value() != kInstanceRecordBytes * g.ids.size()) {
      return fail(VegetationError::corrupt_payload(
          "instances_bin length " + std::to_string(size.value()) + " != 32 * " +
          std::to_string(g.ids.size()) + " ids"));
    }
    e.groups.push_back({t, std::move(records)});
  }
  e.indices_json.resize(e.groups.size());
  // Template checks start only after every group has decoded, so a bad payload in a later group is
  // reported before a bad template in an earlier one.
  for (std::size_t k = 0; k < e.groups.size(); ++k) {
    auto triangles = read_template_mesh(*e.groups[k].tmpl);
    if (!triangles) return fail(std::move(triangles).error());
    std::string& text = e.indices_json[k];
    text += '[';
    for (std::size_t i = 0; i < triangles.value().size(); ++i) {
      if (i != 0) text += ',';
      text::append_u64(text, triangles.value()[i]);
    }
    text += ']';
  }
  // The estimate counts each tree's template coordinates plus its indices and refuses totals above
  // half the byte limit. For example, 1000 trees on a template with 3000 of each give 6,000,000
  // values.
  std::uint64_t values = 0;
  for (std::size_t k = 0; k < e.groups.size(); ++k) {
    values += instances.groups[k].ids.size() *
              (e.groups[k].tmpl->coordinates.size() + e.groups[k].tmpl->indices.size());
  }
  if (values > kMaxVegetationTextBytes / 2) return fail(VegetationError::too_large());
  return e;
}

}  // namespace

// An id comes from a text "id", otherwise from the element's position in the list, so the third
// element without an id becomes "tree-2". Duplicates are kept.
std::vector<std::string> tree_identifiers(json::Value list) {
  std::vector<std::string> ids;
  ids.reserve(list.size());
  std::size_t i = 0;
  for (const json::Value f : list.elements()) {
    const auto id = f.is_object() ? f.find("id") : std::nullopt;
    if (id && id->is_string()) {
      ids.emplace_back(id->as_string());
    } else {
      ids.push_back("tree-" + std::to_string(i));
    }
    ++i;
  }
  return ids;
}

// An empty registry is refused before any feature is read, and the first template serves as the
// default model. Groups appear in the order their template is first used, and trees keep their
// input order within a group.
Result<VegetationInstances, VegetationError> group_tree_instances(
    const std::vector<std::pair<std::string, json::Value>>& trees, double reference_lon,
    double reference_lat, std::span<const VegetationTemplate> templates,
    std::string_view registry_version) {
  if (templates.empty()) return fail(VegetationError::empty_registry());
  const double c = reference_cosine(reference_lat);
  VegetationInstances out{std::string(registry_version), {}};
  std::vector<std::vector<double>> values;
  flat_table::Map<std::string_view, std::size_t> group_of;
  for (const auto& [id, feature] : trees) {
    const auto props = feature_properties(feature);
    auto model = feature_model(props, templates.front().id);
    if (!model) return fail(std::move(model).error());
    const VegetationTemplate* t = find_template(templates, model.value());
    if (!t) return fail(VegetationError::model_not_found(std::string(model.value())));
    const TreeDimensions d = tree_dimensions(props, *t);
    // For example, a 9 m tree on a 6 m template gives scale_z 1.5.
    const double scale_z = d.height / t->height;
    const double scale_xy = d.crown_diameter / t->crown_diameter;
    const frames::Metres p = tree_position(feature, reference_lon, reference_lat, c);
    // Groups are keyed by template id, so different features resolving to one template share a
    // group.
    auto [it, fresh] = group_of.try_emplace(t->id, out.groups.size());
    if (fresh) {
      out.groups.push_back({std::string(t->id), {}, {}});
      values.emplace_back();
    }
    out.groups[it->second].ids.push_back(id);
    values[it->second].insert(values[it->second].end(), {scale_xy, scale_z, p.x, p.y});
  }
  for (std::size_t g = 0; g < out.groups.size(); ++g) {
    // Each tree takes 32 bytes, as four doubles.
    out.groups[g].instances_bin = base64::encode(
        {reinterpret_cast<const std::uint8_t*>(values[g].data()), values[g].size() * 8});
  }
  return out;
}

Result<std::vector<std::pair<std::string, TreeMesh>>, VegetationError> expand_instance_groups(
    const VegetationInstances& instances, std::span<const VegetationTemplate> templates,
    std::string_view expected_version) {
  // Preparing first means that nothing is placed when any refusal exists.
  auto prepared = prepare_expansion(instances, templates, expected_version);
  if (!prepared) return fail(std::move(prepared).error());
  std::vector<std::pair<std::string, TreeMesh>> out;
  for (std::size_t g = 0; g < prepared.value().groups.size(); ++g) {
    const DecodedGroup& d = prepared.value().groups[g];
    // This value() cannot hold a refusal, because prepare_expansion already ran the same check on
    // this group's template. Every tree of the group shares the result.
    auto triangles = std::make_shared<const std::vector<std::uint32_t>>(
        read_template_mesh(*d.tmpl).value());
    for (std::size_t i = 0; i < instances.groups[g].ids.size(); ++i) {
      // Record i starts at double 4 * i.
      const double* r = d.records.data() + 4 * i;
      TreeMesh mesh;
      mesh.positions.resize(d.tmpl->coordinates.size());
      place_template(d.tmpl->coordinates, r[0], r[1], r[2], r[3], mesh.positions.data());
      mesh.triangles = triangles;
      mesh.mesh_id = d.tmpl->mesh_id;
      out.emplace_back(instances.groups[g].ids[i], std::move(mesh));
    }
  }
  return out;
}

Result<std::string, std::string> instances_from_points_entry(std::string_view features_json,
                                                             double reference_lon,
                                                             double reference_lat,
                                                             std::string_view registry_json,
                                                             std::string_view registry_version) {
  auto features = read_feature_list(features_json);
  if (!features) return fail(std::move(features).error());
  auto registry = read_registry_value(registry_json);
  if (!registry) return fail(std::move(registry).error());
  auto templates = read_vegetation_registry(registry.value().root());
  if (!templates) return fail(templates.error().message());
  const json::Value list = features.value().root();
  std::vector<std::string> ids = tree_identifiers(list);
  std::vector<std::pair<std::string, json::Value>> trees;
  trees.reserve(ids.size());
  std::size_t i = 0;
  // ids was built from this same list, so ids[i] pairs with element i.
  for (const json::Value f : list.elements()) trees.emplace_back(std::move(ids[i++]), f);
  auto grouped =
      group_tree_instances(trees, reference_lon, reference_lat, templates.value(), registry_version);
  if (!grouped) return fail(grouped.error().message());
  std::string out;
  json::append_compact(out, grouped.value());
  return out;
}

Result<std::string, std::string> expand_instances_entry(std::string_view instances_json,
                                                        std::string_view registry_json,
                                                        std::string_view expected_version) {
  auto instances = json::read_typed<VegetationInstances>(instances_json);
  if (!instances) return fail(instances.error().message());
  auto registry = read_registry_value(registry_json);
  if (!registry) return fail(std::move(registry).error());
  auto templates = read_vegetation_registry(registry.value().root());
  if (!templates) return fail(templates.error().message());
  const VegetationInstances& doc = instances.value();
  auto prepared = prepare_expansion(doc, templates.value(), expected_version);
  if (!prepared) return fail(prepared.error().message());
  const Expansion& e = prepared.value();

  // A repeated identifier keeps the place of its first tree and the mesh of its last.
  struct Member {
    std::string_view id;
    std::size_t group, tree;
  };
  // members keeps first-appearance order, and place maps each id to its slot. For example, ids a,
  // b, a (the second a in group 1) output a then b, with a placed from group 1's record.
  std::vector<Member> members;
  flat_table::Map<std::string_view, std::size_t> place;
  for (std::size_t g = 0; g < doc.groups.size(); ++g) {
    for (std::size_t i = 0; i < doc.groups[g].ids.size(); ++i) {
      const std::string_view id = doc.groups[g].ids[i];
      auto [it, fresh] = place.try_emplace(id, members.size());
      if (fresh) {
        members.push_back({id, g, i});
      } else {
        members[it->second].group = g;
        members[it->second].tree = i;
      }
    }
  }
  std::string out;
  out += '{';
  // One buffer is reused for every member and resized to each template's coordinate count.
  std::vector<double> placed;
  for (std::size_t m = 0; m < members.size(); ++m) {
    const DecodedGroup& d = e.groups[members[m].group];
    const double* r = d.records.data() + 4 * members[m].tree;
    placed.resize(d.tmpl->coordinates.size());
    place_template(d.tmpl->coordinates, r[0], r[1], r[2], r[3], placed.data());
    if (m != 0) out += ',';
    json::append_json_string(out, members[m].id);
    out += ':';
    // Expanded instances never carry transmissivity.
    write_vegetation_mesh(out, d.tmpl->mesh_id, placed, e.indices_json[members[m].group],
                          std::nullopt);
    // Checked after each member so that output stops soon after passing the limit, rather than
    // only at the end.
    if (out.size() > kMaxVegetationTextBytes) return fail(VegetationError::too_large().message());
  }
  out += '}';
  return out;
}

}  // namespace om::vegetation
