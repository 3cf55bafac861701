#pragma once
// The mesh shifts: a JSON mesh list moved in the plane, and packed meshes dropped to grade.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "convert/mesh_shift_error.h"

namespace om::convert {

// Every mesh of the JSON array `meshes_json` moved by (destination - origin) in x and y. Each
// element becomes {"mesh_id", "coordinates", "indices"} in that order: the id and indices copied
// (0 and [] when missing), the coordinates as doubles (5 becomes 5.0). An element that is not an
// object, or has no "coordinates", has no coordinates.
Result<std::string, MeshShiftError> translate_meshes(std::string_view meshes_json,
                                                     double origin_x, double origin_y,
                                                     double destination_x, double destination_y);

// The byte-length rule of a packed coordinate buffer, judged before any offset.
Status<MeshShiftError> check_whole_f64(std::size_t byte_length);

// Moves each mesh of the packed group (`coordinates`: little-endian doubles, x y z per vertex;
// `offsets`: n + 1 value positions) vertically so its lowest non-NaN z is 0, writing every value
// into `out` (same length). Returns the z subtracted per mesh, 0.0 for a mesh left untouched.
// Values before the first offset belong to no mesh and pass through. Every slot is judged before
// anything is written; meshes are then independent, so blocks of them run on the worker pool
// and the result does not depend on the policy.
Result<std::vector<double>, MeshShiftError> drop_to_grade(
    std::span<const std::uint8_t> coordinates, std::span<const std::uint32_t> offsets,
    std::span<std::uint8_t> out, ExecutionPolicy policy = ExecutionPolicy::Parallel);

}  // namespace om::convert
