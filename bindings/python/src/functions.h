#pragma once
// The function records of every wrapper file, for the registration table.

#include "boundary/function.h"

namespace om::py {

// packing
extern const Function fn_terrain_triangle_cap;
extern const Function fn_zip_payload_json;
extern const Function fn_pack_coordinates;
extern const Function fn_unpack_coordinates;
extern const Function fn_pack_indices;
extern const Function fn_unpack_indices;
extern const Function fn_packed_index_count;
extern const Function fn_recenter_f32;
extern const Function fn_pack_mesh_batch_bytes;

}  // namespace om::py
