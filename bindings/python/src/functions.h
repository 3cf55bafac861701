#pragma once
// The function records of every wrapper file, for the registration table.

#include "boundary/function.h"

namespace om::py {

// packing
extern const Function fn_terrain_triangle_cap;
extern const Function fn_zip_payload_json;

// mesh_clean
extern const Function fn_clean_mesh;
extern const Function fn_clean_meshes;

}  // namespace om::py
