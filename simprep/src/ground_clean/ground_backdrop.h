#pragma once
// The area square around (latitude, longitude) of half side `distance` metres, and the backdrop
// feature that covers it in the default layer.

#include "core/result.h"
#include "ground_clean/ground_clean_error.h"
#include "ground_clean/ground_clip.h"
#include "ground_clean/ground_stamp.h"
#include "json/compact_writer.h"

namespace om::ground {

// The radius of this square, metres (not the local frame's 6371000).
inline constexpr double kSquareEarthRadiusM = 6371009.0;
// Latitudes are clamped to this many degrees either side of the equator.
inline constexpr double kSquareLatitudeLimit = 89.9;

// Refuses a latitude or longitude that is not finite and a distance that is negative or not
// finite (a square clipping could not use); distance 0 gives a square of one point.
Result<AoiBox, GroundCleanError> area_square(double latitude, double longitude, double distance);

// The backdrop feature, its corners at height 0 above the terrain: {"type": "Feature", "id":
// "default_bbox", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [ring]}}.
void write_backdrop(const AoiBox& box, const GroundTerrain* terrain, json::CompactStream& out);

}  // namespace om::ground
