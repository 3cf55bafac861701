#pragma once
// The dotbim document around one flat mesh: the mesh as given, and one element placing it with
// an identity transform, the caller's guid and a fixed opaque green.

#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_document.h"

namespace om::tessellate {

// The document for the parsed mesh value (any JSON value: missing members take their defaults,
// present ones are copied whatever their type). Cannot fail.
std::string bim_document(json::Value mesh, std::string_view guid);

struct BimError {
  std::string text;
  std::string message() const { return text; }
};
// Parses `mesh_json` (one JSON value of any type) and builds the document; refuses invalid JSON
// with the reader's text.
Result<std::string, BimError> wrap_mesh_to_bim_file(std::string_view mesh_json, std::string_view guid);

}  // namespace om::tessellate
