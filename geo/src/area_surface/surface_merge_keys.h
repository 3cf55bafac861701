#pragma once
// The keys of the host's dict of a finished surface area run and of each of its entries.

#include <string_view>

namespace om::area_surface::keys {

inline constexpr std::string_view kMetadataJson = "metadata_json";
inline constexpr std::string_view kEntries = "entries";

// One merged surface.
inline constexpr std::string_view kKey = "key";
inline constexpr std::string_view kValues = "values";
inline constexpr std::string_view kTriangleValues = "triangle_values";
inline constexpr std::string_view kTriangleOffsets = "triangle_offsets";
inline constexpr std::string_view kTriangleMask = "triangle_mask";
inline constexpr std::string_view kHasCellTris = "has_cell_tris";

}  // namespace om::area_surface::keys
