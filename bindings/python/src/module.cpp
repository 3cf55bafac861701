// Module initialisation: the allocator step, then every function and class in registration order,
// then `__core_version__`.

#include <Python.h>
#include <dlfcn.h>
#include <mimalloc.h>

#include <cstdlib>
#include <exception>
#include <string_view>

#include "boundary/errors.h"
#include "boundary/registry.h"
#include "functions.h"

namespace om::py {
namespace {

constexpr const char* kCoreVersion = "0.4.0";
constexpr const char* kBody = nullptr;

using ClassAdder = PyObject* (*)();  // the class's type object, a new reference, or null

// One row per name the host can see, in the order the host sees them. `registrar` names the
// group registration function that adds the row (null: the module body adds it). A row whose
// implementation is not built yet has neither a function nor a class and is skipped, so the
// names that exist always keep their relative order.
struct Entry {
  const char* registrar;
  const char* name;
  const Function* function;
  ClassAdder add_class;
};

constexpr Entry kRegistration[] = {
    {kBody, "geometry_groups", &fn_geometry_groups, nullptr},
    {kBody, "binary_geometry_fields", &fn_binary_geometry_fields, nullptr},
    {kBody, "field_registry_json", &fn_field_registry_json, nullptr},
    {kBody, "geometry_schema_version", &fn_geometry_schema_version, nullptr},
    {kBody, "max_sensors_per_job", &fn_max_sensors_per_job, nullptr},
    {kBody, "geometry_document_json", nullptr, nullptr},
    {kBody, "config_hash_v2", &fn_config_hash_v2, nullptr},
    {kBody, "config_group_hash", &fn_config_group_hash, nullptr},
    {kBody, "energy_balance_year", &fn_energy_balance_year, nullptr},
    {kBody, "terrain_handle_hash_applies", &fn_terrain_handle_hash_applies, nullptr},
    {kBody, "resolve_terrain_alignment", &fn_resolve_terrain_alignment, nullptr},
    {kBody, "inert_keys", &fn_inert_keys, nullptr},
    {kBody, "analytical_from_gbxml", nullptr, nullptr},
    {kBody, "daylight_sensor_counts", nullptr, nullptr},
    {kBody, "daylight_parts", nullptr, nullptr},
    {kBody, "daylight_part_body", nullptr, nullptr},
    {kBody, "daylight_merge", nullptr, nullptr},
    {kBody, "interior_artifact", nullptr, nullptr},
    {kBody, "decode_daylight_result", nullptr, nullptr},
    {kBody, "daylight_merge_binary", nullptr, nullptr},
    {kBody, "daylight_json_from_frame", nullptr, nullptr},
    {kBody, "daylight_frame_from_json", nullptr, nullptr},
    {kBody, "verify_geometry_ack", nullptr, nullptr},
    {kBody, "plan_geometry_reuse", nullptr, nullptr},
    {kBody, "drop_to_grade", nullptr, nullptr},
    {"register_capture_store", "CaptureStore", nullptr, nullptr},  // class
    {"register_facade_layout", "FacadeLayoutHandle", nullptr, nullptr},  // class
    {"register_facade_layout", "synthesize_facade_layout_handle", nullptr, nullptr},
    {"register_facade_layout", "facade_layout_from_bytes", nullptr, nullptr},
    {"register_rect_union", "rect_union_decompose", &fn_rect_union_decompose, nullptr},
    {"register_rect_union", "rect_union_slab_tolerance_deg", &fn_rect_union_slab_tolerance_deg, nullptr},
    {"register_mesh_clean", "clean_mesh", &fn_clean_mesh, nullptr},
    {"register_mesh_clean", "clean_meshes", &fn_clean_meshes, nullptr},
    {kBody, "pack_coordinates", &fn_pack_coordinates, nullptr},
    {kBody, "unpack_coordinates", &fn_unpack_coordinates, nullptr},
    {kBody, "pack_indices", &fn_pack_indices, nullptr},
    {kBody, "unpack_indices", &fn_unpack_indices, nullptr},
    {kBody, "pack_mesh", &fn_pack_mesh, nullptr},
    {kBody, "pack_mesh_batch", &fn_pack_mesh_batch, nullptr},
    {kBody, "pack_mesh_batch_bytes", &fn_pack_mesh_batch_bytes, nullptr},
    {kBody, "geometry_artifact", nullptr, nullptr},
    {kBody, "canonical_metadata_json", nullptr, nullptr},
    {kBody, "decode_binary_result", nullptr, nullptr},
    {kBody, "terrain_triangle_cap", &fn_terrain_triangle_cap, nullptr},
    {kBody, "zip_payload_json", &fn_zip_payload_json, nullptr},
    {kBody, "validate_mesh_indices", &fn_validate_mesh_indices, nullptr},
    {kBody, "recenter_f32", &fn_recenter_f32, nullptr},
    {kBody, "packed_index_count", &fn_packed_index_count, nullptr},
    {kBody, "decode_surface_identity", &fn_decode_surface_identity, nullptr},
    {kBody, "decode_grid_response", nullptr, nullptr},
    {kBody, "decode_grid_document", nullptr, nullptr},
    {kBody, "lawson_labels", nullptr, nullptr},
    {kBody, "decode_result_archive", nullptr, nullptr},
    {kBody, "decode_surface_archive", nullptr, nullptr},
    {kBody, "encode_surface_archive", nullptr, nullptr},
    {kBody, "join_surface_jobs", nullptr, nullptr},
    {kBody, "surface_render_buffers", nullptr, nullptr},
    {kBody, "surface_columns_to_bytes", nullptr, nullptr},
    {kBody, "surface_columns_from_bytes", nullptr, nullptr},
    {kBody, "surface_values_f64", nullptr, nullptr},
    {kBody, "entity_hash_mesh", &fn_entity_hash_mesh, nullptr},
    {kBody, "geometry_group_hash", &fn_geometry_group_hash, nullptr},
    {kBody, "entity_hash_instances", &fn_entity_hash_instances, nullptr},
    {kBody, "compose_hash", &fn_compose_hash, nullptr},
    {kBody, "mask_hash", &fn_mask_hash, nullptr},
    {kBody, "surfgrid_version", &fn_surfgrid_version, nullptr},
    {kBody, "config_hash", &fn_config_hash, nullptr},
    {kBody, "sensor_layout_hash", &fn_sensor_layout_hash, nullptr},
    {kBody, "merge_terrain_leaf", &fn_merge_terrain_leaf, nullptr},
    {kBody, "entity_hash_ground_layer", &fn_entity_hash_ground_layer, nullptr},
    {kBody, "ground_material_leaves", &fn_ground_material_leaves, nullptr},
    {kBody, "ground_materials_layer_hash", &fn_ground_materials_layer_hash, nullptr},
    {kBody, "merge_terrain_mesh", &fn_merge_terrain_mesh, nullptr},
    {"register_utilities", "geojson_layers_to_dotbim", &fn_geojson_layers_to_dotbim, nullptr},
    {"register_utilities", "translate_meshes", nullptr, nullptr},
    {"register_utilities", "wrap_mesh_to_bim_file", &fn_wrap_mesh_to_bim_file, nullptr},
    {"register_utilities", "fgb_to_features", nullptr, nullptr},
    {kBody, "ground_clean_v3", nullptr, nullptr},
    {kBody, "ground_clean_v3_on_terrain", nullptr, nullptr},
    {kBody, "merge_and_clean_tile_layers", nullptr, nullptr},
    {kBody, "Site", nullptr, nullptr},  // class
    {kBody, "SiteTerrain", nullptr, nullptr},  // class
    {kBody, "TerrainSlicer", nullptr, nullptr},  // class
    {kBody, "frame_reanchor", nullptr, nullptr},
    {"register_geo_frames", "scalar_frame_affine", nullptr, nullptr},
    {"register_geo_frames", "scalar_unproject", nullptr, nullptr},
    {"register_geo_frames", "scalar_reanchor_f64", nullptr, nullptr},
    {"register_scalar_port", "scalar_building_bbox_f64", nullptr, nullptr},
    {"register_scalar_port", "scalar_polygon_origin_f64", nullptr, nullptr},
    {"register_scalar_port", "scalar_site_to_tile_affine", nullptr, nullptr},
    {"register_scalar_port", "scalar_context_bound", nullptr, nullptr},
    {"register_scalar_port", "scalar_bbox_meets_context", nullptr, nullptr},
    {"register_area_retry", "tile_location_applies", nullptr, nullptr},
    {"register_area_retry", "bbox_meets_rows", nullptr, nullptr},
    {"register_area_retry", "default_transport", nullptr, nullptr},
    {"register_area_retry", "send_budget_seconds", nullptr, nullptr},
    {"register_area_retry", "send_stall_seconds", nullptr, nullptr},
    {"register_area_retry", "poll_interval_seconds", nullptr, nullptr},
    {"register_area_retry", "poll_error_delay_seconds", nullptr, nullptr},
    {"register_area_retry", "poll_default_timeout_seconds", nullptr, nullptr},
    {"register_area_retry", "poll_first_delay_seconds", nullptr, nullptr},
    {"register_area_retry", "area_idempotency_key", nullptr, nullptr},
    {"register_area_retry", "plan_area_retry", nullptr, nullptr},
    {"register_area_retry", "area_retry_max_attempts", nullptr, nullptr},
    {"register_area_retry", "submit_resend_delay_seconds", nullptr, nullptr},
    {"register_area_retry", "classify_submit_send", nullptr, nullptr},
    {kBody, "default_precedence", nullptr, nullptr},
    {kBody, "material_rank", nullptr, nullptr},
    {kBody, "vegetation_dimension_keys", nullptr, nullptr},
    {kBody, "vegetation_points_to_meshes", nullptr, nullptr},
    {kBody, "vegetation_points_to_meshes_bytes", nullptr, nullptr},
    {kBody, "instances_from_points", nullptr, nullptr},
    {kBody, "expand_instances", nullptr, nullptr},
    {kBody, "archetype_meshes", nullptr, nullptr},
    {kBody, "vegetation_registry", nullptr, nullptr},
    {kBody, "vegetation_registry_version", nullptr, nullptr},
    {kBody, "vegetation_registry_document", nullptr, nullptr},
    {kBody, "overlay_bbox_candidates", nullptr, nullptr},
    {kBody, "overlay_aoi_intersects_polygon", nullptr, nullptr},
    {kBody, "overlay_point_in_polygon", nullptr, nullptr},
    {"register_geodata", "ground_materials_compose", nullptr, nullptr},
    {"register_geodata", "trees_normalize", nullptr, nullptr},
    {"register_geodata", "buildings_normalize", nullptr, nullptr},
    {"register_geodata", "extrude_footprints_with_attributes", nullptr, nullptr},
    {"register_geodata", "roads_normalize", nullptr, nullptr},
    {"register_geodata", "landuse_classify", nullptr, nullptr},
    {"register_geodata", "walk_graph_build", nullptr, nullptr},
    {"register_geodata", "overture_select_files", nullptr, nullptr},
    {"register_geodata", "dedup_trees", nullptr, nullptr},
    {"register_geodata", "extrude_footprints_to_dotbim", nullptr, nullptr},
    {"register_geodata_fgb", "fgb_layout", nullptr, nullptr},
    {"register_geodata_fgb", "fgb_index_search_step", nullptr, nullptr},
    {"register_geodata_fgb", "fgb_decode_range_features", nullptr, nullptr},
    {"register_geodata_tiles", "ground_materials_compose_tiles", nullptr, nullptr},
    {"register_geodata_tiles", "ground_materials_compose_and_merge", nullptr, nullptr},
    {"register_geodata_tiles", "buildings_assign_and_extrude", nullptr, nullptr},
    {"register_geodata_tiles", "buildings_assign_and_extrude_with_attributes", nullptr, nullptr},
    {"register_tiling_group", "split_facade_core_context", nullptr, nullptr},
    {"register_tiling_group", "split_facade_core_context_report", nullptr, nullptr},
    {"register_tiling_group", "partition_facade_core_context", nullptr, nullptr},
    {"register_tiling_group", "partition_facade_core_context_f64", nullptr, nullptr},
    {"register_tiling_group", "validate_polygon", nullptr, nullptr},
    {"register_tiling_group", "get_tiling_config", nullptr, nullptr},
    {"register_tiling_group", "generate_tiles_for_polygon", nullptr, nullptr},
    {"register_tiling_group", "assign_buildings_to_tiles", nullptr, nullptr},
    {"register_tiling_group", "tile_sw_offset_scalar", nullptr, nullptr},
    {"register_tiling_group", "transform_building_coords", nullptr, nullptr},
    {"register_tiling_group", "batch_buildings", nullptr, nullptr},
    {"register_tiling_group", "estimate_synthesized_sensor_count", nullptr, nullptr},
    {"register_tiling_group", "batch_buildings_by_sensor_estimate", nullptr, nullptr},
    {"register_tiling_group", "plan_exact_surface_batches", nullptr, nullptr},
    {"register_tiling_group", "plan_exact_surface_batches_capped", nullptr, nullptr},
    {"register_tiling_group", "check_max_sensors_per_job", nullptr, nullptr},
    {"register_tiling_group", "merge_tiles", nullptr, nullptr},
    {"register_tiling_group", "merge_tiles_smart", nullptr, nullptr},
    {"register_tiling_group", "merge_tiles_directional", nullptr, nullptr},
    {"register_tiling_group", "project_polygon_to_meters", nullptr, nullptr},
    {"register_tiling_group", "compute_grid_bounds", nullptr, nullptr},
    {"register_tiling_group", "build_cat_map", nullptr, nullptr},
    {"register_tiling_group", "encode_categorical_grid", nullptr, nullptr},
    {"register_tiling_group", "clip_to_polygon", nullptr, nullptr},
    {"register_tiling_group", "normalize_area_categorical_dense", nullptr, nullptr},
    {"register_tiling_group", "normalize_area_categorical_labels", nullptr, nullptr},
    {"register_tiling_group", "normalize_area_categorical_mixed", nullptr, nullptr},
    {"register_tiling_group", "AreaGridMerger", nullptr, nullptr},  // class
    {"register_tiling_group", "SurfaceAreaMerger", nullptr, nullptr},  // class
    {"register_tiling_group", "dedup_material_features", nullptr, nullptr},
    {"register_tiling_group", "merge_tile_layers", nullptr, nullptr},
    {"register_tiling_group", "assign_vegetation_to_tiles", nullptr, nullptr},
    {"register_tiling_group", "dedup_vegetation_features", nullptr, nullptr},
    {"register_tiling_group", "assign_ground_materials_to_tiles", nullptr, nullptr},
    {"register_tiling_group", "validate_ground_layers", nullptr, nullptr},
    {"register_tiling_group", "compose_tile_payloads", nullptr, nullptr},
    {kBody, "synthesize_surfaces", nullptr, nullptr},
    {"register_surface_capture", "synthesize_surfaces_from_capture", nullptr, nullptr},
    {kBody, "count_surfaces", nullptr, nullptr},
    {kBody, "conform_scene", nullptr, nullptr},
    {kBody, "validate_scene_alignment", nullptr, nullptr},
    {kBody, "synthesize_surfaces_on_terrain", nullptr, nullptr},
    {kBody, "estimate_sun_context_loss", &fn_estimate_sun_context_loss, nullptr},
    {"register_raster_functions", "grid_to_png", &fn_grid_to_png, nullptr},
    {"register_raster_functions", "render_grid_registry", &fn_render_grid_registry, nullptr},
    {"register_raster_functions", "wind_class_ordinals", &fn_wind_class_ordinals, nullptr},
    {"register_raster_functions", "wind_class_ordinal", &fn_wind_class_ordinal, nullptr},
    {"register_legend_functions", "legend_range", &fn_legend_range, nullptr},
    {"register_legend_functions", "shared_legend_range", &fn_shared_legend_range, nullptr},
    {"register_legend_functions", "registry_fixed_range", &fn_registry_fixed_range, nullptr},
    {kBody, "weather_nearest_stations", nullptr, nullptr},
    {kBody, "weather_filter_hours", nullptr, nullptr},
    {kBody, "weather_parse_epw", nullptr, nullptr},
    {kBody, "weather_identity", nullptr, nullptr},
    {kBody, "weather_model_inputs", nullptr, nullptr},
    {kBody, "weather_run_identity", nullptr, nullptr},
};

// The allocator's decay of freed memory back to the OS is immediate by default here; a variable
// the user set (even empty) wins, and the allocator reads it itself. mimalloc before 2.1 calls
// the purge delay `decommit_delay` and has no arena eager-commit option.
struct AllocatorOption {
  const char* env;
  int option;  // -1: the installed allocator has no such option
};
constexpr AllocatorOption kAllocatorOptions[] = {
#if MI_MALLOC_VERSION >= 210
    {"MIMALLOC_PURGE_DELAY", mi_option_purge_delay},
    {"MIMALLOC_ARENA_EAGER_COMMIT", mi_option_arena_eager_commit},
#else
    {"MIMALLOC_PURGE_DELAY", mi_option_decommit_delay},
    {"MIMALLOC_ARENA_EAGER_COMMIT", -1},
#endif
};

// The allocator is opened privately (see CMakeLists): its options are set through the entry
// point itself, and none of its malloc or operator new symbols can bind anyone else's calls.
void set_allocator_options() {
  void* lib = dlopen(OMBRIVAL_MIMALLOC_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;  // no allocator to tune
  using OptionSet = void (*)(mi_option_t, long);
  auto option_set = reinterpret_cast<OptionSet>(dlsym(lib, "mi_option_set"));
  if (!option_set) return;
  for (const AllocatorOption& o : kAllocatorOptions) {
    if (o.option >= 0 && std::getenv(o.env) == nullptr) {
      option_set(static_cast<mi_option_t>(o.option), 0);
    }
  }
}

int add_entry(PyObject* module, const Entry& e) {
  if (e.function) return add_function(module, *e.function);
  if (e.add_class) {
    PyObject* type = e.add_class();
    if (!type) return -1;
    const int rc = add_name(module, e.name, type);
    Py_DECREF(type);
    return rc;
  }
  return 0;
}

// A group registration function: adds its rows of the table, in order; the first failure ends it.
int register_group(PyObject* module, std::string_view registrar) {
  for (const Entry& e : kRegistration) {
    if (e.registrar && registrar == e.registrar && add_entry(module, e) < 0) return -1;
  }
  return 0;
}

int populate_module(PyObject* module) {
  set_allocator_options();
  const char* last_group = nullptr;
  for (const Entry& e : kRegistration) {
    if (!e.registrar) {
      if (add_entry(module, e) < 0) return -1;
    } else if (!last_group || std::string_view(last_group) != e.registrar) {
      if (register_group(module, e.registrar) < 0) return -1;
    }
    last_group = e.registrar;
  }
  PyObject* version = PyUnicode_FromString(kCoreVersion);
  if (!version) return -1;
  const int rc = add_name(module, "__core_version__", version);
  Py_DECREF(version);
  return rc;
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "ombrival_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The process-wide module cell: filled once by a successful initialisation, never emptied.
PyObject* module_cell = nullptr;

PyObject* init_module() {
  if (module_cell) {
    PyErr_SetString(PyExc_ImportError,
                    "ombrival_core may only be initialised once per interpreter process");
    return nullptr;
  }
  PyObject* module = PyModule_Create2(&module_def, PYTHON_ABI_VERSION);
  if (!module) return nullptr;
  if (populate_module(module) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  Py_INCREF(module);
  module_cell = module;
  return module;
}

}  // namespace
}  // namespace om::py

PyMODINIT_FUNC PyInit_ombrival_core(void) {
  try {
    return om::py::init_module();
  } catch (const std::exception& e) {
    om::py::set_panic(e.what());
  } catch (...) {
    om::py::set_panic("kernel code panicked during initialisation");
  }
  return nullptr;
}
