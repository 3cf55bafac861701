/*
 * Builds the binary route of an interior request by walking the request's top-level members in
 * document order. Members named in a fixed table are either refused or parsed as scene documents
 * into mesh groups; every other name is copied as its bytes into a new control object. The mesh
 * groups are encoded as one body frame, checked against the mesh and metadata limits and packaged.
 * Each entity is read through read_entity_mesh, then read_arms, then read_coordinates or
 * read_indices and decode_bin_arm, and the first refusal met is returned unchanged up the chain.
 */
#include "interior_parts/interior_artifact.h"

#include <bit>
#include <cmath>
#include <memory>

#include "interior_parts/merge.h"
#include "interior_parts/parts_texts.h"
#include "interior_parts/plan.h"
#include "json/json_reader.h"
#include "json/owned_document.h"
#include "site_artifacts/artifact_package.h"
#include "wire/wire_index.h"

namespace om::interior {

namespace {

// Control members are copied as bytes, EntityScene members are read through read_entity_mesh,
// BodyScene members through artifacts::read_body_mesh, and a NotOnRoute member refuses the whole
// request.
enum class MemberClass : std::uint8_t { Control, EntityScene, BodyScene, NotOnRoute };

struct ClassRow {
  std::string_view name;
  MemberClass member_class;
};

// Every name that is not control; the underscore spellings are the worker's older names, not
// scene members.
constexpr ClassRow kMemberClasses[] = {
    {"barriers", MemberClass::EntityScene},
    {"openings", MemberClass::EntityScene},
    {"spatialVolumes", MemberClass::EntityScene},
    {"sensor-surfaces", MemberClass::EntityScene},
    {"context-geometry", MemberClass::EntityScene},
    {"ground-geometry", MemberClass::BodyScene},
    {"context", MemberClass::NotOnRoute},
    {"buildings", MemberClass::NotOnRoute},
    {"vegetation", MemberClass::NotOnRoute},
    {"geometries", MemberClass::NotOnRoute},
    {"ground_geometry", MemberClass::NotOnRoute},
    {"sensor_surfaces", MemberClass::NotOnRoute},
    {"context_geometry", MemberClass::NotOnRoute},
    {"ground-materials", MemberClass::NotOnRoute},
    {"vegetation-instances", MemberClass::NotOnRoute},
};

// Linear scan of the table; any name it does not list, such as "model", falls through to Control.
MemberClass member_class(std::string_view name) {
  for (const ClassRow& row : kMemberClasses) {
    if (row.name == name) return row.member_class;
  }
  return MemberClass::Control;
}

// A member that is present but not an object counts as absent, so a string `geometry` gives a mesh
// without arms instead of a refusal.
std::optional<json::Value> object_member(json::Value object, std::string_view key) {
  const std::optional<json::Value> v = object.find(key);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

// A missing encoding key counts as raw; when present, only the exact string "raw" passes.
bool encoding_is_raw(json::Value payload, std::string_view key) {
  const std::optional<json::Value> v = payload.find(key);
  return !v || (v->is_string() && v->as_string() == "raw");
}

// Precondition: at least one of the two keys exists, which read_arms checks first, because `bin`
// is dereferenced unchecked once `list` is absent. Having both keys, an empty list or a non-array
// is refused with the same text.
Result<std::vector<double>, std::string> read_coordinates(json::Value payload) {
  const std::optional<json::Value> list = payload.find("coordinates");
  const std::optional<json::Value> bin = payload.find("coordinates_bin");
  const auto no_arm = [] { return fail(parts_text(PartsText::CoordinatesArm)); };
  std::vector<double> out;
  if (list) {
    if (bin || !list->is_array() || list->size() == 0) return no_arm();
    out.reserve(list->size());
    for (const json::Value v : list->elements()) {
      if (!v.is_number() || !std::isfinite(v.to_f64())) {
        return fail(parts_text(PartsText::CoordinatesNotFinite));
      }
      out.push_back(v.to_f64());
    }
    return out;
  }
  if (!bin->is_string()) return no_arm();
  auto words = decode_bin_arm(bin->as_string());
  if (!words) return fail(std::move(words).error());
  out.reserve(words.value().size());
  // Each four-byte word is reinterpreted as a float and widened to double, so a bin arm carries
  // single-precision values exactly.
  for (const std::uint32_t w : words.value()) out.push_back(std::bit_cast<float>(w));
  return out;
}

// Same arm rules as read_coordinates; a bin arm's words are returned unchanged as the indices.
Result<std::vector<std::uint32_t>, std::string> read_indices(json::Value payload) {
  const std::optional<json::Value> list = payload.find("indices");
  const std::optional<json::Value> bin = payload.find("indices_bin");
  const auto no_arm = [] { return fail(parts_text(PartsText::IndicesArm)); };
  if (list) {
    if (bin || !list->is_array() || list->size() == 0) return no_arm();
    auto read = wire::indices_from_json(*list);
    if (!read) return fail(read.error().message());
    return std::move(read).value();
  }
  if (!bin->is_string()) return no_arm();
  return decode_bin_arm(bin->as_string());
}

// The arms of one payload object, into `mesh`; the refusal without its entity label.
Status<std::string> read_arms(json::Value payload, artifacts::BodyMesh& mesh) {
  // Encodings are checked before arm presence, so an unsupported encoding is refused even on a
  // payload without arms.
  if (!encoding_is_raw(payload, "coordinates_bin_encoding")) {
    return fail(parts_text(PartsText::CoordinatesEncoding));
  }
  if (!encoding_is_raw(payload, "indices_bin_encoding")) {
    return fail(parts_text(PartsText::IndicesEncoding));
  }
  const bool coordinates = payload.find("coordinates") || payload.find("coordinates_bin");
  const bool indices = payload.find("indices") || payload.find("indices_bin");
  // A payload with neither arm is accepted and leaves the mesh with no geometry.
  if (!coordinates && !indices) return Ok{};
  if (!coordinates || !indices) return fail(parts_text(PartsText::OneArm));
  auto c = read_coordinates(payload);
  if (!c) return fail(std::move(c).error());
  auto i = read_indices(payload);
  if (!i) return fail(std::move(i).error());
  // The mesh is written only after both arms read, so a refusal leaves it untouched.
  mesh.coordinates = std::move(c).value();
  mesh.indices = std::move(i).value();
  return Ok{};
}

Result<artifacts::BodyMesh, std::string> read_entity_mesh(std::string_view group,
                                                          std::string_view key,
                                                          json::Value entity) {
  // `group` and `key` go into the refusal text; the mesh id borrows `key` from the scene document.
  if (!entity.is_object()) return fail(parts_text(PartsText::EntityNotObject, group, key));
  artifacts::BodyMesh mesh;
  mesh.id = key;
  // An empty entity `{}` gets no properties, which skips the second parse.
  if (entity.size() != 0) {
    // The whole entity travels as the mesh's properties. Its text was read already, so it reads
    // again (its depth is below the scene member's).
    auto properties = json::OwnedDocument::parse(std::string(entity.raw()));
    if (!properties) return fail(properties.error().message());
    mesh.extras = std::move(properties).value();
  }
  const std::optional<json::Value> geometry = object_member(entity, "geometry");
  const std::optional<json::Value> payload =
      geometry ? object_member(*geometry, "payload") : std::nullopt;
  // Without an object `geometry` holding an object `payload`, the mesh keeps only its id and
  // properties.
  if (!payload) return mesh;
  if (auto s = read_arms(*payload, mesh); !s) {
    // The arm refusal is wrapped with the group and entity key here, since read_arms reports it
    // without the label.
    return fail(parts_text(PartsText::EntityRefusal, group, key, s.error()));
  }
  return mesh;
}

}  // namespace

Result<std::vector<std::uint32_t>, std::string> decode_bin_arm(std::string_view text) {
  auto decoded = decode_base64_words(text);
  if (!decoded) return fail(decoded.error().message());
  // The byte count must be a positive multiple of four: 8 bytes give two words, while 0 or 6 bytes
  // are refused.
  if (decoded.value().bytes == 0 || decoded.value().bytes % 4 != 0) {
    return fail(parts_text(PartsText::BinArmScalars));
  }
  return std::move(decoded.value().words);
}

Result<std::vector<artifacts::BodyMesh>, std::string> read_interior_meshes(std::string_view group,
                                                                           json::Value member,
                                                                           MeshForm form) {
  std::vector<artifacts::BodyMesh> meshes;
  meshes.reserve(4);
  // Entities are read in document order and the first failing one ends the member.
  for (const json::Member m : member.members()) {
    auto mesh = form == MeshForm::Body ? artifacts::read_body_mesh(group, m.key, m.value, false)
                                       : read_entity_mesh(group, m.key, m.value);
    if (!mesh) return fail(std::move(mesh).error());
    meshes.push_back(std::move(mesh).value());
  }
  return meshes;
}

Result<InteriorArtifact, std::string> interior_artifact(std::string_view request_text,
                                                        std::string_view model,
                                                        const artifacts::ArtifactLimits& limits) {
  // The model is checked before the request text is read at all.
  if (model != kBinaryRouteModel) return fail(parts_text(PartsText::NoBinaryRoute, model));
  auto read = read_object_entries(request_text, parts_text(PartsText::RequestLabel));
  if (!read) return fail(std::move(read).error().message);
  const std::vector<ObjectEntry>& entries = read.value();

  // The scene documents stay where they are while the body borrows their ids.
  std::vector<std::unique_ptr<json::Document>> scenes;
  artifacts::GeometryBody body;
  body.keep_vertices = true;
  std::vector<ObjectEntry> control;
  // The reserve estimate starts at 2 for the braces and adds 4 per member for two quotes, a colon
  // and a comma. For example, key "model" with a 3-byte value adds 5 + 3 + 4 = 12.
  std::size_t control_bytes = 2;
  for (const ObjectEntry& e : entries) {
    const MemberClass kind = member_class(e.key);
    // A NotOnRoute member refuses the request even after earlier members were accepted.
    if (kind == MemberClass::NotOnRoute) return fail(parts_text(PartsText::NotOnRoute, e.key));
    if (kind == MemberClass::Control) {
      control.push_back({e.key, e.value});
      control_bytes += e.key.size() + e.value.size() + 4;
      continue;
    }
    auto doc = json::parse(e.value);
    if (!doc) return fail(doc.error().message());
    // Each document is held through a unique_ptr so that its address stays fixed as `scenes`
    // grows. Values and ids borrowed from earlier documents therefore stay valid until the frame
    // is encoded.
    scenes.push_back(std::make_unique<json::Document>(std::move(doc).value()));
    const json::Value value = scenes.back()->root();
    if (!value.is_object()) return fail(parts_text(PartsText::SceneNotObject, e.key));
    auto meshes = read_interior_meshes(
        e.key, value, kind == MemberClass::BodyScene ? MeshForm::Body : MeshForm::Entity);
    if (!meshes) return fail(std::move(meshes).error());
    body.mesh_groups.push_back({e.key, std::move(meshes).value()});
  }
  // At least one scene member is required; a request of control members only is refused.
  if (body.mesh_groups.empty()) return fail(parts_text(PartsText::NoGeometryGroup, model));

  auto frame = artifacts::encode_body_frame(body, limits, true);
  if (!frame) return fail(std::move(frame).error());
  // The body is released once encoded; only the frame is used from here on.
  body = {};
  // The mesh and metadata limits are checked on the encoded frame because both counts come from
  // it.
  if (frame.value().mesh_count > limits.max_meshes) {
    return fail(parts_text_n(PartsText::TooManyMeshes, frame.value().mesh_count, limits.max_meshes));
  }
  if (frame.value().metadata_byte_length > limits.max_metadata_bytes) {
    return fail(parts_text(PartsText::MetadataTooLarge));
  }

  InteriorArtifact out;
  out.control.reserve(control_bytes);
  // Control members keep their document order and their original value bytes.
  write_object(out.control, control);
  auto packed = artifacts::package_artifact(frame.value());
  if (!packed) return fail(packed.error().message());
  out.artifact = std::move(packed).value();
  return out;
}

}  // namespace om::interior
