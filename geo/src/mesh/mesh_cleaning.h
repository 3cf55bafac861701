#pragma once
// The mesh-cleaning switch that synthesis parameters and requests carry. The stored values and
// the wire words are part of the contract.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace om::mesh {

enum class MeshCleaning : std::uint8_t {
  Auto = 0,  // the default when a request names none
  Off = 1,   // the solid keeps its authored vertices, faces and open windings
};

// "auto" or "off", exactly; otherwise the refusal text, which callers wrap in their own error.
Result<MeshCleaning, std::string> parse_mesh_cleaning(std::string_view text);

}  // namespace om::mesh
