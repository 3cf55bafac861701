#pragma once
// One call that checks a complete JSON triangle-index array against the wire-index rule and a
// vertex count, without coercing any value: flat ([0,1,2,...]) or nested ([[0,1,2],...]).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace om::wire {

// The validated indices, flattened; or the refusal text ("indices are not valid JSON: ...",
// "indices[1] must be a triangle array", "index 3 out of range: the mesh has 3 vertices", ...).
Result<std::vector<std::uint32_t>, std::string> validate_mesh_indices(std::string_view json_text,
                                                                      std::uint64_t vertex_count);

}  // namespace om::wire
