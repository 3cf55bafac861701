#pragma once
// The function records of every wrapper file, for the registration table.

#include "boundary/function.h"

namespace om::py {

// content hashes
extern const Function fn_entity_hash_mesh;
extern const Function fn_entity_hash_instances;
extern const Function fn_compose_hash;
extern const Function fn_mask_hash;
extern const Function fn_surfgrid_version;
extern const Function fn_sensor_layout_hash;
extern const Function fn_merge_terrain_leaf;
extern const Function fn_merge_terrain_mesh;

extern const Function fn_geometry_group_hash;
extern const Function fn_entity_hash_ground_layer;
extern const Function fn_ground_material_leaves;
extern const Function fn_ground_materials_layer_hash;

// geometry documents
extern const Function fn_geometry_groups;
extern const Function fn_binary_geometry_fields;
extern const Function fn_geometry_schema_version;
extern const Function fn_max_sensors_per_job;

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
extern const Function fn_pack_mesh;
extern const Function fn_pack_mesh_batch;
extern const Function fn_validate_mesh_indices;
extern const Function fn_decode_surface_identity;

// hashing
extern const Function fn_config_hash;

// mesh_clean
extern const Function fn_clean_mesh;
extern const Function fn_clean_meshes;

// registry
extern const Function fn_field_registry_json;
extern const Function fn_inert_keys;

// schedule hash
extern const Function fn_config_hash_v2;
extern const Function fn_config_group_hash;
extern const Function fn_energy_balance_year;
extern const Function fn_terrain_handle_hash_applies;
extern const Function fn_resolve_terrain_alignment;

// rectangle union
extern const Function fn_rect_union_decompose;
extern const Function fn_rect_union_slab_tolerance_deg;

// sun-context preflight
extern const Function fn_estimate_sun_context_loss;

// conversion utilities
extern const Function fn_geojson_layers_to_dotbim;
extern const Function fn_wrap_mesh_to_bim_file;

// legend
extern const Function fn_legend_range;
extern const Function fn_shared_legend_range;
extern const Function fn_registry_fixed_range;

// raster
extern const Function fn_grid_to_png;
extern const Function fn_render_grid_registry;
extern const Function fn_wind_class_ordinals;
extern const Function fn_wind_class_ordinal;

}  // namespace om::py
