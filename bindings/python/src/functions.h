#pragma once
// The function records of every wrapper file, for the registration table.

#include "boundary/function.h"

namespace om::py {

// packing
extern const Function fn_terrain_triangle_cap;
extern const Function fn_zip_payload_json;

// registry
extern const Function fn_field_registry_json;
extern const Function fn_inert_keys;

// schedule hash
extern const Function fn_energy_balance_year;
extern const Function fn_terrain_handle_hash_applies;
extern const Function fn_resolve_terrain_alignment;

}  // namespace om::py
