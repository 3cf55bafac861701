/*
 * Writes a dotbim document by string concatenation: a fixed prefix and suffix around members
 * copied from a parsed mesh value. The mesh id is written twice, once in the mesh and once in the
 * element. wrap_mesh_to_bim_file parses the text first, and that parse is the only step that can
 * refuse.
 */
#include "tessellate/bim_document.h"

#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "json/string_escape.h"

namespace om::tessellate {
namespace {

// A present member is written compactly with canonical floats, whatever its type. A non-object
// value, or a missing member, writes the fallback literal instead.
void copy_member(json::Value mesh, std::string_view key, std::string_view fallback,
                 std::string& out) {
  if (mesh.is_object()) {
    if (const auto v = mesh.find(key)) {
      json::write_compact(*v, out, text::FloatLayout::Canonical);
      return;
    }
  }
  out += fallback;
}

}  // namespace

std::string bim_document(json::Value mesh, std::string_view guid) {
  std::string out = "{\"schema_version\":\"1.0.0\",\"meshes\":[{\"mesh_id\":";
  // The default id 0 applies here and in the element alike, so the element always refers to the
  // mesh written here.
  copy_member(mesh, "mesh_id", "0", out);
  out += ",\"coordinates\":";
  copy_member(mesh, "coordinates", "[]", out);
  out += ",\"indices\":";
  copy_member(mesh, "indices", "[]", out);
  out += "}],\"elements\":[{\"mesh_id\":";
  copy_member(mesh, "mesh_id", "0", out);
  out +=
      ",\"vector\":{\"x\":0.0,\"y\":0.0,\"z\":0.0},"
      "\"rotation\":{\"qx\":0.0,\"qy\":0.0,\"qz\":0.0,\"qw\":1.0},\"guid\":";
  // The guid is escaped as a JSON string, so any text can be passed.
  json::append_json_string(out, guid);
  out += ",\"info\":{},\"color\":{\"r\":76,\"g\":140,\"b\":43,\"a\":255}}]}";
  return out;
}

Result<std::string, BimError> wrap_mesh_to_bim_file(std::string_view mesh_json,
                                                    std::string_view guid) {
  auto doc = json::parse(mesh_json);
  // Invalid JSON is refused with the reader's own message.
  if (!doc.ok()) return fail(BimError{doc.error().message()});
  return bim_document(doc.value().root(), guid);
}

}  // namespace om::tessellate
