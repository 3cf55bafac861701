/*
 * Reads one mesh object of a body into a `BodyMesh`: coordinates become finite doubles, indices go
 * through the wire index reader, and every other member becomes an owned extras document. The
 * extras are rebuilt as JSON text from each member's raw source text and parsed back, so numbers
 * keep the spelling they were read with. In the JS dialect that document is written once more in
 * the dialect and parsed again. Each refusal is the artifact text for the failing part, naming the
 * group and the mesh id.
 */
#include <cmath>

#include "json/js_writer.h"
#include "json/string_escape.h"
#include "site_artifacts/artifact_texts.h"
#include "site_artifacts/geometry_body.h"
#include "wire/wire_index.h"

namespace om::artifacts {

namespace {

// The extras are copied from values that were read already, so they read back; their nesting is
// bounded by the document they came from, never by this reader.
constexpr json::ParseOptions kReadBack{.max_depth = 1u << 20};

bool is_coordinate_or_index_key(std::string_view key) {
  return key == "coordinates" || key == "indices";
}

std::optional<json::OwnedDocument> read_back(std::string text) {
  auto owned = json::OwnedDocument::parse(std::move(text), kReadBack);
  // An unparsable text, or a root of size zero, yields no extras, so a caller never holds an empty
  // extras document.
  if (!owned || owned.value().root().size() == 0) return std::nullopt;
  return std::move(owned).value();
}

}  // namespace

std::optional<json::OwnedDocument> mesh_extras(json::Value object, bool js_dialect) {
  // Each member's exact source text, so numbers come back as they were read (1.0 stays a float).
  std::string text = "{";
  for (const json::Member m : object.members()) {
    if (is_coordinate_or_index_key(m.key)) continue;
    // A comma goes before every member but the first: once a member is appended the text is longer
    // than the opening brace alone.
    if (text.size() > 1) text += ',';
    json::append_json_string(text, m.key);
    text += ':';
    text += m.value.raw();
  }
  // Only the brace means the object had no members, or only "coordinates" and "indices".
  if (text.size() == 1) return std::nullopt;
  text += '}';
  auto extras = read_back(std::move(text));
  // A failed read-back is also passed on as no extras.
  if (!extras || !js_dialect) return extras;
  std::string js;
  json::write_js_json(extras->root(), js);
  return read_back(std::move(js));
}

Result<BodyMesh, std::string> read_body_mesh(std::string_view group, std::string_view id,
                                             json::Value value, bool allow_booleans) {
  if (!value.is_object()) return fail(artifact_text(ArtifactTextKind::MeshNotObject, group, id));
  BodyMesh mesh;
  mesh.id = id;
  const auto coordinates = value.find("coordinates");
  const auto refuse_coordinates = [&] {
    return fail(artifact_text(ArtifactTextKind::MeshCoordinates, group, id));
  };
  if (!coordinates || !coordinates->is_array()) return refuse_coordinates();
  mesh.coordinates.reserve(coordinates->size());
  for (const json::Value v : coordinates->elements()) {
    double x = 0.0;
    if (v.is_number()) {
      x = v.to_f64();
    } else if (allow_booleans && v.is_bool()) {
      x = v.as_bool() ? 1.0 : 0.0;
    } else {
      return refuse_coordinates();
    }
    // A number whose double is not finite is refused like a non-number.
    if (!std::isfinite(x)) return refuse_coordinates();
    mesh.coordinates.push_back(x);
  }
  const auto indices = value.find("indices");
  if (!indices || !indices->is_array()) {
    return fail(artifact_text(ArtifactTextKind::MeshIndices, group, id));
  }
  // Any refusal of the wire index reader is replaced by the mesh's own indices text.
  auto read = wire::indices_from_json(*indices);
  if (!read) return fail(artifact_text(ArtifactTextKind::MeshIndices, group, id));
  mesh.indices = std::move(read).value();
  // This reader never uses the JS dialect, so the extras keep their source spelling.
  mesh.extras = mesh_extras(value, false);
  return mesh;
}

}  // namespace om::artifacts
