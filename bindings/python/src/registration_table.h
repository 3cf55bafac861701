#pragma once
// The one hand-kept list of what the module adds, in the order the host sees it: one row per
// function or class, with the group registration function that adds it (`body`: the module
// body itself). A row is the only place a name is written for registration; the declarations
// (functions.h) and the registration table (module.cpp) are generated from it.
//
//   F(group, name)           a built function: `fn_name`, defined by OM_FUNCTION in a wrapper file
//   C(group, name, module)   a built class: `class_name`, defined by OM_REGISTERED_CLASS_TYPE;
//                            `module` is the one place its module string is chosen (`nested`,
//                            `flat` or `builtins`: `class_modules` in boundary/boundary_texts.h)
//   P(group, name)           a function not built yet: skipped, so the others keep their order
//   PC(group, name, module)  a class not built yet

// clang-format off
#define OM_REGISTRATION_TABLE(F, C, P, PC) \
  F(body, geometry_groups)                                                \
  F(body, binary_geometry_fields)                                         \
  F(body, field_registry_json)                                            \
  F(body, geometry_schema_version)                                        \
  F(body, max_sensors_per_job)                                            \
  F(body, geometry_document_json)                                         \
  F(body, config_hash_v2)                                                 \
  F(body, config_group_hash)                                              \
  F(body, energy_balance_year)                                            \
  F(body, terrain_handle_hash_applies)                                    \
  F(body, resolve_terrain_alignment)                                      \
  F(body, inert_keys)                                                     \
  F(body, analytical_from_gbxml)                                          \
  F(body, daylight_sensor_counts)                                         \
  F(body, daylight_parts)                                                 \
  F(body, daylight_part_body)                                             \
  F(body, daylight_merge)                                                 \
  F(body, interior_artifact)                                              \
  F(body, decode_daylight_result)                                         \
  F(body, daylight_merge_binary)                                          \
  F(body, daylight_json_from_frame)                                       \
  F(body, daylight_frame_from_json)                                       \
  F(body, verify_geometry_ack)                                            \
  F(body, plan_geometry_reuse)                                            \
  F(body, drop_to_grade)                                                  \
  C(register_capture_store, CaptureStore, nested)                         \
  C(register_facade_layout, FacadeLayoutHandle, builtins)                 \
  F(register_facade_layout, synthesize_facade_layout_handle)              \
  F(register_facade_layout, facade_layout_from_bytes)                     \
  F(register_rect_union, rect_union_decompose)                            \
  F(register_rect_union, rect_union_slab_tolerance_deg)                   \
  F(register_mesh_clean, clean_mesh)                                      \
  F(register_mesh_clean, clean_meshes)                                    \
  F(body, pack_coordinates)                                               \
  F(body, unpack_coordinates)                                             \
  F(body, pack_indices)                                                   \
  F(body, unpack_indices)                                                 \
  F(body, pack_mesh)                                                      \
  F(body, pack_mesh_batch)                                                \
  F(body, pack_mesh_batch_bytes)                                          \
  F(body, geometry_artifact)                                              \
  F(body, canonical_metadata_json)                                        \
  F(body, decode_binary_result)                                           \
  F(body, terrain_triangle_cap)                                           \
  F(body, zip_payload_json)                                               \
  F(body, validate_mesh_indices)                                          \
  F(body, recenter_f32)                                                   \
  F(body, packed_index_count)                                             \
  F(body, decode_surface_identity)                                        \
  F(body, decode_grid_response)                                           \
  F(body, decode_grid_document)                                           \
  F(body, lawson_labels)                                                  \
  F(body, decode_result_archive)                                          \
  F(body, decode_surface_archive)                                         \
  F(body, encode_surface_archive)                                         \
  F(body, join_surface_jobs)                                              \
  F(body, surface_render_buffers)                                         \
  F(body, surface_columns_to_bytes)                                       \
  F(body, surface_columns_from_bytes)                                     \
  F(body, surface_values_f64)                                             \
  F(body, entity_hash_mesh)                                               \
  F(body, geometry_group_hash)                                            \
  F(body, entity_hash_instances)                                          \
  F(body, compose_hash)                                                   \
  F(body, mask_hash)                                                      \
  F(body, surfgrid_version)                                               \
  F(body, config_hash)                                                    \
  F(body, sensor_layout_hash)                                             \
  F(body, merge_terrain_leaf)                                             \
  F(body, entity_hash_ground_layer)                                       \
  F(body, ground_material_leaves)                                         \
  F(body, ground_materials_layer_hash)                                    \
  F(body, merge_terrain_mesh)                                             \
  F(register_utilities, geojson_layers_to_dotbim)                         \
  F(register_utilities, translate_meshes)                                 \
  F(register_utilities, wrap_mesh_to_bim_file)                            \
  F(register_utilities, fgb_to_features)                                  \
  F(body, ground_clean_v3)                                                \
  F(body, ground_clean_v3_on_terrain)                                     \
  F(body, merge_and_clean_tile_layers)                                    \
  C(body, Site, nested)                                                   \
  C(body, SiteTerrain, nested)                                            \
  C(body, TerrainSlicer, flat)                                            \
  F(body, frame_reanchor)                                                 \
  F(register_geo_frames, scalar_frame_affine)                             \
  F(register_geo_frames, scalar_unproject)                                \
  F(register_geo_frames, scalar_reanchor_f64)                             \
  F(register_scalar_port, scalar_building_bbox_f64)                       \
  F(register_scalar_port, scalar_polygon_origin_f64)                      \
  F(register_scalar_port, scalar_site_to_tile_affine)                     \
  F(register_scalar_port, scalar_context_bound)                           \
  F(register_scalar_port, scalar_bbox_meets_context)                      \
  F(register_area_retry, tile_location_applies)                           \
  F(register_area_retry, bbox_meets_rows)                                 \
  F(register_area_retry, default_transport)                               \
  F(register_area_retry, send_budget_seconds)                             \
  F(register_area_retry, send_stall_seconds)                              \
  F(register_area_retry, poll_interval_seconds)                           \
  F(register_area_retry, poll_error_delay_seconds)                        \
  F(register_area_retry, poll_default_timeout_seconds)                    \
  F(register_area_retry, poll_first_delay_seconds)                        \
  F(register_area_retry, area_idempotency_key)                            \
  F(register_area_retry, plan_area_retry)                                 \
  F(register_area_retry, area_retry_max_attempts)                         \
  F(register_area_retry, submit_resend_delay_seconds)                     \
  F(register_area_retry, classify_submit_send)                            \
  F(body, default_precedence)                                             \
  F(body, material_rank)                                                  \
  F(body, vegetation_dimension_keys)                                      \
  F(body, vegetation_points_to_meshes)                                    \
  F(body, vegetation_points_to_meshes_bytes)                              \
  F(body, instances_from_points)                                          \
  F(body, expand_instances)                                               \
  F(body, archetype_meshes)                                               \
  F(body, vegetation_registry)                                            \
  F(body, vegetation_registry_version)                                    \
  F(body, vegetation_registry_document)                                   \
  F(body, overlay_bbox_candidates)                                        \
  F(body, overlay_aoi_intersects_polygon)                                 \
  F(body, overlay_point_in_polygon)                                       \
  F(register_geodata, ground_materials_compose)                           \
  F(register_geodata, trees_normalize)                                    \
  F(register_geodata, buildings_normalize)                                \
  F(register_geodata, extrude_footprints_with_attributes)                 \
  F(register_geodata, roads_normalize)                                    \
  F(register_geodata, landuse_classify)                                   \
  F(register_geodata, walk_graph_build)                                   \
  F(register_geodata, overture_select_files)                              \
  F(register_geodata, dedup_trees)                                        \
  F(register_geodata, extrude_footprints_to_dotbim)                       \
  F(register_geodata_fgb, fgb_layout)                                     \
  F(register_geodata_fgb, fgb_index_search_step)                          \
  F(register_geodata_fgb, fgb_decode_range_features)                      \
  F(register_geodata_tiles, ground_materials_compose_tiles)               \
  F(register_geodata_tiles, ground_materials_compose_and_merge)           \
  F(register_geodata_tiles, buildings_assign_and_extrude)                 \
  F(register_geodata_tiles, buildings_assign_and_extrude_with_attributes) \
  F(register_tiling_group, split_facade_core_context)                     \
  F(register_tiling_group, split_facade_core_context_report)              \
  F(register_tiling_group, partition_facade_core_context)                 \
  F(register_tiling_group, partition_facade_core_context_f64)             \
  F(register_tiling_group, validate_polygon)                              \
  F(register_tiling_group, get_tiling_config)                             \
  F(register_tiling_group, generate_tiles_for_polygon)                    \
  F(register_tiling_group, assign_buildings_to_tiles)                     \
  F(register_tiling_group, tile_sw_offset_scalar)                         \
  F(register_tiling_group, transform_building_coords)                     \
  F(register_tiling_group, batch_buildings)                               \
  F(register_tiling_group, estimate_synthesized_sensor_count)             \
  F(register_tiling_group, batch_buildings_by_sensor_estimate)            \
  F(register_tiling_group, plan_exact_surface_batches)                    \
  F(register_tiling_group, plan_exact_surface_batches_capped)             \
  F(register_tiling_group, check_max_sensors_per_job)                     \
  F(register_tiling_group, merge_tiles)                                   \
  F(register_tiling_group, merge_tiles_smart)                             \
  F(register_tiling_group, merge_tiles_directional)                       \
  F(register_tiling_group, project_polygon_to_meters)                     \
  F(register_tiling_group, compute_grid_bounds)                           \
  F(register_tiling_group, build_cat_map)                                 \
  F(register_tiling_group, encode_categorical_grid)                       \
  F(register_tiling_group, clip_to_polygon)                               \
  F(register_tiling_group, normalize_area_categorical_dense)              \
  F(register_tiling_group, normalize_area_categorical_labels)             \
  F(register_tiling_group, normalize_area_categorical_mixed)              \
  C(register_tiling_group, AreaGridMerger, nested)                        \
  C(register_tiling_group, SurfaceAreaMerger, builtins)                   \
  F(register_tiling_group, dedup_material_features)                       \
  F(register_tiling_group, merge_tile_layers)                             \
  F(register_tiling_group, assign_vegetation_to_tiles)                    \
  F(register_tiling_group, dedup_vegetation_features)                     \
  F(register_tiling_group, assign_ground_materials_to_tiles)              \
  F(register_tiling_group, validate_ground_layers)                        \
  F(register_tiling_group, compose_tile_payloads)                         \
  F(body, synthesize_surfaces)                                            \
  F(register_surface_capture, synthesize_surfaces_from_capture)           \
  F(body, count_surfaces)                                                 \
  F(body, conform_scene)                                                  \
  F(body, validate_scene_alignment)                                       \
  F(body, synthesize_surfaces_on_terrain)                                 \
  F(body, estimate_sun_context_loss)                                      \
  F(register_raster_functions, grid_to_png)                               \
  F(register_raster_functions, render_grid_registry)                      \
  F(register_raster_functions, wind_class_ordinals)                       \
  F(register_raster_functions, wind_class_ordinal)                        \
  F(register_legend_functions, legend_range)                              \
  F(register_legend_functions, shared_legend_range)                       \
  F(register_legend_functions, registry_fixed_range)                      \
  F(body, weather_nearest_stations)                                       \
  F(body, weather_filter_hours)                                           \
  F(body, weather_parse_epw)                                              \
  F(body, weather_identity)                                               \
  F(body, weather_model_inputs)                                           \
  F(body, weather_run_identity)                                           \

// clang-format on
