#pragma once
// The keys of a held facade layout's fields dict, in the order they are inserted; a job's own
// columns use the synthesis keys (surfgrid/surfgrid_keys.h) and end with the two job keys here.

#include <string_view>

namespace om::facade_layout::keys {

inline constexpr std::string_view kLayoutKey = "layout_key";
inline constexpr std::string_view kSurfgridVersion = "surfgrid_version";
inline constexpr std::string_view kCoreVersion = "core_version";
inline constexpr std::string_view kSynthParams = "synth_params";
inline constexpr std::string_view kJobs = "jobs";

inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kGridSize = "grid_size";
inline constexpr std::string_view kOffset = "offset";
inline constexpr std::string_view kMaxSensors = "max_sensors";
inline constexpr std::string_view kPartialCells = "partial_cells";
inline constexpr std::string_view kMinCoverage = "min_coverage";
inline constexpr std::string_view kMeshCleaning = "mesh_cleaning";

inline constexpr std::string_view kJobId = "job_id";
inline constexpr std::string_view kHasTerrain = "has_terrain";

}  // namespace om::facade_layout::keys
