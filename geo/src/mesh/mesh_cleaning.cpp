/*
 * Maps the two exact wire words to MeshCleaning values and returns refusal text for anything else.
 */
#include "mesh/mesh_cleaning.h"

namespace om::mesh {

Result<MeshCleaning, std::string> parse_mesh_cleaning(std::string_view text) {
  if (text == "auto") return MeshCleaning::Auto;
  if (text == "off") return MeshCleaning::Off;
  return fail("invalid mesh-cleaning '" + std::string(text) + "' (expected one of: auto, off)");
}

}  // namespace om::mesh
