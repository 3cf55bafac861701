/*
 * Defines each key of a joined surface run's result dict and of its triangles dict as a
 * compile-time string_view constant, so every place that writes or reads these dicts spells a key
 * the same way. Being inline constexpr, each constant has one definition shared by every
 * translation unit that includes the header.
 */
#pragma once
// The keys of the host's dict of a joined surface run, in the order the dict lists them, and of
// its cell-triangle dict.

#include <string_view>

namespace om::surface_join::keys {

// Declaration order follows the order the run's dict lists its keys, so a new key belongs at the
// place the dict gives it rather than at the end.
inline constexpr std::string_view kFallbackReasons = "fallback_reasons";
inline constexpr std::string_view kSurfaceCount = "surface_count";
inline constexpr std::string_view kIds = "ids";
inline constexpr std::string_view kOrigin = "origin";
inline constexpr std::string_view kUAxis = "u_axis";
inline constexpr std::string_view kVAxis = "v_axis";
inline constexpr std::string_view kGridSize = "grid_size";
inline constexpr std::string_view kArea = "area";
inline constexpr std::string_view kMean = "mean";
inline constexpr std::string_view kPeak = "peak";
inline constexpr std::string_view kValuesDtype = "values_dtype";
inline constexpr std::string_view kValueDivisor = "value_divisor";
inline constexpr std::string_view kValuesValid = "values_valid";
inline constexpr std::string_view kValues = "values";
inline constexpr std::string_view kCellArea = "cell_area";
inline constexpr std::string_view kNu = "nu";
inline constexpr std::string_view kNv = "nv";
inline constexpr std::string_view kCellOffsets = "cell_offsets";
inline constexpr std::string_view kCellAreaState = "cell_area_state";
inline constexpr std::string_view kOutline = "outline";
inline constexpr std::string_view kOutlineOffsets = "outline_offsets";
inline constexpr std::string_view kExtraJson = "extra_json";
inline constexpr std::string_view kAggregatesJson = "aggregates_json";
inline constexpr std::string_view kMinLegend = "min_legend";
inline constexpr std::string_view kMaxLegend = "max_legend";
inline constexpr std::string_view kSensorCount = "sensor_count";
inline constexpr std::string_view kTriangles = "triangles";
inline constexpr std::string_view kFallbacks = "fallbacks";
inline constexpr std::string_view kJobOrder = "job_order";
inline constexpr std::string_view kLayoutKey = "layout_key";

// The triangles dict.
inline constexpr std::string_view kDrawn = "drawn";
// These keys, like drawn above, belong to the triangles dict and not to the run's main dict; the
// two sets share one namespace, so a new key must not reuse a name from either set.
inline constexpr std::string_view kGroupSurfaces = "group_surfaces";
inline constexpr std::string_view kGroupTriangles = "group_triangles";
inline constexpr std::string_view kGroupEngaged = "group_engaged";
inline constexpr std::string_view kAnchors = "anchors";
inline constexpr std::string_view kPositions = "positions";

}  // namespace om::surface_join::keys
