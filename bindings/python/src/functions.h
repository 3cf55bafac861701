#pragma once
// The function records of every wrapper file, for the registration table.

#include "boundary/function.h"

namespace om::py {

// geometry documents
extern const Function fn_geometry_groups;
extern const Function fn_binary_geometry_fields;
extern const Function fn_geometry_schema_version;
extern const Function fn_max_sensors_per_job;

// packing
extern const Function fn_terrain_triangle_cap;
extern const Function fn_zip_payload_json;

}  // namespace om::py
