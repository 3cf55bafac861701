/*
 * Reads a body document into a `GeometryBody` in a fixed sequence: the three mesh groups, the
 * "vegetation" group split into meshes and Point features, "ground-materials", compact vegetation
 * instances, then sensors. Each helper adds to shared state (the body being built, or the instance
 * metadata text and value bytes) and returns at its first refusal, which ends the whole read. So
 * when a document holds several faults, the refusal follows this sequence rather than the order of
 * the document. The shape flag makes null members count as absent, lets mesh coordinates hold
 * booleans, and lets the instances leave out their groups.
 */
#include "site_artifacts/body_reader.h"

#include <array>
#include <cmath>
#include <cstring>

#include "base64/base64.h"
#include "binary_geometry/geometry_groups.h"
#include "binary_geometry/source_groups.h"
#include "json/string_escape.h"
#include "site_artifacts/artifact_texts.h"
#include "text/number_text.h"

namespace om::artifacts {

namespace {

using Kind = ArtifactTextKind;

// A member that counts as given: present, and, in the shape-preserving mode, not null.
std::optional<json::Value> given(json::Value body, std::string_view key, bool null_is_absent) {
  auto value = body.find(key);
  // Without `null_is_absent` a null member is returned as given, and the caller then refuses it as
  // the wrong type.
  if (value && null_is_absent && value->is_null()) return std::nullopt;
  return value;
}

Status<std::string> read_mesh_group(GeometryBody& out, json::Value body, std::string_view name,
                                    bool shape) {
  const auto value = given(body, name, shape);
  if (!value) return Ok{};
  if (!value->is_object()) return fail(artifact_text(Kind::GroupNotObject, name));
  // The group is added before its meshes are read, so groups appear in the order of the calls, not
  // of the document.
  BodyMeshGroup& group = out.mesh_groups.emplace_back();
  group.name = name;
  group.meshes.reserve(value->size());
  for (const json::Member m : value->members()) {
    // The shape flag doubles as permission for boolean coordinates.
    auto mesh = read_body_mesh(name, m.key, m.value, shape);
    if (!mesh) return fail(std::move(mesh).error());
    group.meshes.push_back(std::move(mesh).value());
  }
  return Ok{};
}

// One instance group: its metadata entry appended to `groups_text`, its values narrowed to f32
// and appended to `values`.
Status<std::string> read_instance_group(json::Value group, std::string& groups_text,
                                        std::vector<std::uint8_t>& values,
                                        std::vector<std::uint8_t>& scratch) {
  if (!group.is_object()) return fail(artifact_text(Kind::InstanceGroupNotObject));
  const auto invalid = [] { return fail(artifact_text(Kind::InstanceGroupInvalid)); };
  const auto template_name = group.find("template");
  const auto ids = group.find("ids");
  const auto blob = group.find("instances_bin");
  if (!template_name || !template_name->is_string() || !ids || !ids->is_array()) return invalid();
  // Every id must be a string before anything is decoded.
  for (const json::Value id : ids->elements()) {
    if (!id.is_string()) return invalid();
  }
  if (!blob || !blob->is_string()) return invalid();
  const std::string_view text = blob->as_string();
  auto size = base64::decoded_size(text);
  if (!size) return invalid();
  scratch.resize(size.value());
  // The scratch buffer is shared by all groups of one read, so its storage is reused rather than
  // allocated per group.
  if (!base64::decode_into(text, scratch.data())) return invalid();
  const std::uint64_t trees = ids->size();
  // Each tree takes four f64 values, 32 bytes: two ids need exactly 64 decoded bytes.
  if (scratch.size() != 32 * trees) return fail(artifact_text(Kind::InstanceByteLength));

  // `start` counts the f32 values written by earlier groups, not bytes: after one group of 2 trees
  // `values` holds 32 bytes, so the next group starts at 8.
  const std::uint64_t start = values.size() / 4;
  if (groups_text.size() > 1) groups_text += ',';
  groups_text += "{\"template\":";
  json::append_json_string(groups_text, template_name->as_string());
  groups_text += ",\"ids\":";
  // The ids array is copied as its exact source text.
  groups_text += ids->raw();
  groups_text += ",\"start\":";
  text::append_u64(groups_text, start);
  groups_text += '}';

  const std::size_t at = values.size();
  // Each 8-byte double becomes 4 bytes, so `values` grows by half the decoded size.
  values.resize(at + scratch.size() / 2);
  for (std::size_t i = 0; i < scratch.size() / 8; ++i) {
    double wide = 0.0;
    std::memcpy(&wide, scratch.data() + 8 * i, 8);
    const float narrow = static_cast<float>(wide);
    std::memcpy(values.data() + at + 4 * i, &narrow, 4);
  }
  return Ok{};
}

Result<std::optional<BodyInstances>, std::string> read_instances(json::Value body, bool shape) {
  const auto value = given(body, "vegetation-instances", shape);
  if (!value) return std::optional<BodyInstances>{};
  if (!value->is_object()) return fail(artifact_text(Kind::InstancesNotObject));
  const auto version = value->find("registry-version");
  if (!version || !version->is_string()) return fail(artifact_text(Kind::InstancesInvalid));
  const auto groups = value->find("groups");
  // A present "groups" must be an array. It may be absent only in the shape-preserving mode, which
  // then writes "groups":[].
  if (groups ? !groups->is_array() : !shape) return fail(artifact_text(Kind::InstancesInvalid));

  // The metadata is written fresh as text under camel-case keys, then parsed into an owned
  // document.
  std::string metadata = "{\"registryVersion\":";
  json::append_json_string(metadata, version->as_string());
  metadata += ",\"groups\":";
  std::string groups_text = "[";
  std::vector<std::uint8_t> values;
  std::vector<std::uint8_t> scratch;
  if (groups) {
    for (const json::Value group : groups->elements()) {
      if (auto s = read_instance_group(group, groups_text, values, scratch); !s) {
        return fail(std::move(s).error());
      }
    }
  }
  metadata += groups_text;
  metadata += "]}";
  auto owned = json::OwnedDocument::parse(std::move(metadata), {.max_depth = 1u << 20});
  if (!owned) return fail(artifact_text(Kind::InstancesInvalid));  // written above: always reads
  return std::optional<BodyInstances>(BodyInstances{std::move(owned).value(), std::move(values)});
}

Result<std::optional<BodySensors>, std::string> read_sensors(json::Value body) {
  // Null sensor members count as absent whatever the shape flag.
  const auto points = given(body, "sensor-points", true);
  const auto normals = given(body, "sensor-normals", true);
  if (!points) {
    // Normals are refused when there are no points.
    if (normals) return fail(artifact_text(Kind::NormalsWithoutPoints));
    return std::optional<BodySensors>{};
  }
  BodySensors sensors;
  auto read = read_point_triples("sensor-points", *points);
  if (!read) return fail(std::move(read).error());
  sensors.points = std::move(read).value();
  // The cap is on triples, not on numbers: 3 points are 9 doubles and a count of 3.
  const std::uint64_t count = sensors.points.size() / 3;
  if (count > MAX_SENSORS_PER_JOB) {
    return fail(artifact_text(Kind::TooManySensorPoints, {}, {}, count, MAX_SENSORS_PER_JOB));
  }
  if (normals) {
    auto n = read_point_triples("sensor-normals", *normals);
    if (!n) return fail(std::move(n).error());
    sensors.normals = std::move(n).value();
  }
  return std::optional<BodySensors>(std::move(sensors));
}

}  // namespace

Result<std::vector<double>, std::string> read_point_triples(std::string_view name,
                                                            json::Value value) {
  if (!value.is_array()) return fail(artifact_text(Kind::NotTriples, name));
  std::vector<double> out;
  // Three doubles are reserved per element of the array.
  out.reserve(3 * std::size_t{value.size()});
  std::uint64_t i = 0;
  for (const json::Value triple : value.elements()) {
    if (!triple.is_array() || triple.size() != 3) {
      // `i` is the position of the triple in the array, and `j` below is the position within the
      // triple; both go into the refusal.
      return fail(artifact_text(Kind::NotTriple, name, {}, i));
    }
    std::uint64_t j = 0;
    for (const json::Value v : triple.elements()) {
      if (!v.is_number()) return fail(artifact_text(Kind::NotNumber, name, {}, i, j));
      const double x = v.to_f64();
      if (!std::isfinite(x)) return fail(artifact_text(Kind::NotFinite, name, {}, i, j));
      out.push_back(x);
      ++j;
    }
    ++i;
  }
  return out;
}

Result<GeometryBody, std::string> read_artifact_body(json::Value body, bool preserve_body_shape) {
  const bool shape = preserve_body_shape;
  GeometryBody out;
  // The three mesh groups are always read in this order, whatever the document's order.
  for (std::string_view name : {kGeometriesGroup, kContextGroup, kGroundGroup}) {
    if (auto s = read_mesh_group(out, body, name, shape); !s) return fail(std::move(s).error());
  }

  std::vector<BodySourceEntry> trees;
  if (const auto vegetation = given(body, kVegetationGroup, shape)) {
    if (!vegetation->is_object()) return fail(artifact_text(Kind::VegetationNotObject));
    BodyMeshGroup group{kVegetationGroup, {}};
    for (const json::Member m : vegetation->members()) {
      // Point features are set aside as trees in member order; every other member must read as a
      // mesh.
      if (is_point_feature(m.value)) {
        trees.push_back({m.key, m.value});
        continue;
      }
      auto mesh = read_body_mesh(kVegetationGroup, m.key, m.value, shape);
      if (!mesh) return fail(std::move(mesh).error());
      group.meshes.push_back(std::move(mesh).value());
    }
    // A "vegetation" that yields no mesh adds an empty group only in the shape-preserving mode.
    if (!group.meshes.empty() || shape) out.mesh_groups.push_back(std::move(group));
  }

  // This uses `find`, not `given`, so a null "ground-materials" is refused even in the
  // shape-preserving mode.
  if (const auto materials = body.find(kGroundMaterialsGroup)) {
    if (!materials->is_object()) return fail(artifact_text(Kind::GroundMaterialsNotObject));
    BodySourceGroup& group = out.source_groups.emplace_back();
    group.name = kGroundMaterialsGroup;
    group.entries.reserve(materials->size());
    for (const json::Member m : materials->members()) group.entries.push_back({m.key, m.value});
  }
  // The tree source group always follows "ground-materials".
  if (!trees.empty()) out.source_groups.push_back({kVegetationGroup, std::move(trees)});

  auto instances = read_instances(body, shape);
  if (!instances) return fail(std::move(instances).error());
  out.vegetation_instances = std::move(instances).value();

  auto sensors = read_sensors(body);
  if (!sensors) return fail(std::move(sensors).error());
  out.sensors = std::move(sensors).value();
  return out;
}

}  // namespace om::artifacts
