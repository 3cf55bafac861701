#pragma once
// The keys of the host's decode dict of a surface result archive, in the order it sees them,
// and its two route words.

#include <string_view>

namespace om::surface_archive::decode_keys {

inline constexpr std::string_view kRoute = "route";
inline constexpr std::string_view kRootJson = "root_json";
inline constexpr std::string_view kFieldsJson = "fields_json";
inline constexpr std::string_view kCellAreaState = "cell_area_state";
inline constexpr std::string_view kCellTrisState = "cell_tris_state";
inline constexpr std::string_view kValues = "values";
inline constexpr std::string_view kValueOffsets = "value_offsets";
inline constexpr std::string_view kCellArea = "cell_area";
inline constexpr std::string_view kTriangles = "triangles";
// The triangle dict.
inline constexpr std::string_view kTriangleValues = "values";
inline constexpr std::string_view kTriangleOffsets = "offsets";
inline constexpr std::string_view kTriangleMask = "mask";

inline constexpr std::string_view kSurfaceRoute = "surface";
inline constexpr std::string_view kNotSurfaceRoute = "not-surface";

}  // namespace om::surface_archive::decode_keys
