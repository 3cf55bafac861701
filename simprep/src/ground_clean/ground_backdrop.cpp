/*
 * Builds the square area of interest around a latitude and longitude, and writes the GeoJSON
 * backdrop feature that covers it. The square's corners come from the distance turned into
 * degrees, with the longitude widened by the cosine of the clamped latitude.
 */
#include "ground_clean/ground_backdrop.h"

#include <algorithm>
#include <cmath>

#include "frames/local_frame.h"

namespace om::ground {

Result<AoiBox, GroundCleanError> area_square(double latitude, double longitude, double distance) {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || !std::isfinite(distance) ||
      distance < 0.0) {
    return fail(GroundCleanError::square(latitude, longitude, distance));
  }
  // The clamp keeps the cosine away from zero near the poles.
  const double lat = std::clamp(latitude, -kSquareLatitudeLimit, kSquareLatitudeLimit);
  // For example, 1000 m gives h ≈ 0.008993 degrees. At latitude 60 the cosine is 0.5, so the
  // longitude half-width doubles to about 0.017986 degrees.
  const double h = distance / kSquareEarthRadiusM * frames::kRadToDeg;
  const double c = frames::frame_cos(lat * frames::kDegToRad);
  return AoiBox{longitude - h / c, lat - h, longitude + h / c, lat + h};
}

void write_backdrop(const AoiBox& box, const GroundTerrain* terrain, json::CompactStream& out) {
  wire::PolygonRings square;
  // The ring runs west-south, east-south, east-north, west-north, and repeats its first corner to
  // close.
  square.exterior = {{box.west, box.south},
                     {box.east, box.south},
                     {box.east, box.north},
                     {box.west, box.north},
                     {box.west, box.south}};
  out.begin_object();
  out.key("type");
  out.string("Feature");
  out.key("id");
  out.string("default_bbox");
  out.key("properties");
  out.begin_object();
  out.end_object();
  out.key("geometry");
  out.begin_object();
  out.key("type");
  out.string("Polygon");
  out.key("coordinates");
  stamp_z_polygon(square, 0.0, terrain, out);
  out.end_object();
  out.end_object();
}

}  // namespace om::ground
