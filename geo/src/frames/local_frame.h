#pragma once
// The local metre frame: the one projection from longitude/latitude degrees to east/north metres
// that every placing subsystem shares, and the exact map between two such frames. No other file
// projects: a second copy of these formulas would drift from this one in the last bits.
//
// Every formula is evaluated in binary64, one operation at a time, in the order written here
// (the build forbids contraction into fused multiply-adds). The cosine is the platform libm's,
// taken at run time through frame_cos: never tabulated, never folded at compile time.

#include "core/result.h"
#include "frames/reanchor_error.h"

namespace om::frames {

// Sphere radius, metres.
inline constexpr double kEarthRadiusM = 6371000.0;
// Degrees to radians: the binary64 value nearest pi/180.
inline constexpr double kDegToRad = 0.017453292519943295;
// Radians to degrees for the frame's inverse: the binary64 value nearest 180/pi.
inline constexpr double kRadToDeg = 57.29577951308232;
// An origin whose latitude cosine is at or below this has no usable east-west scale.
inline constexpr double kPolarCosine = 1e-9;

// libm's cosine, behind a call the compiler cannot see through.
double frame_cos(double radians);

struct LonLat {
  double lon;
  double lat;
};

struct Metres {
  double x;
  double y;
};

// The east/north/up frame anchored at (lon0, lat0), with the east-west scale fixed at the origin
// latitude. Building one checks nothing: callers that refuse bad origins judge them first.
struct LocalFrame {
  double lon0;
  double lat0;
  double lon0_rad;
  double lat0_rad;
  double cos_lat0;

  static LocalFrame at(double lon0, double lat0);

  // x = ((lon k - lon0 k) R) cos(lat0 k), y = (lat k - lat0 k) R.
  Metres project(double lon, double lat) const {
    const double x = ((lon * kDegToRad - lon0_rad) * kEarthRadiusM) * cos_lat0;
    const double y = (lat * kDegToRad - lat0_rad) * kEarthRadiusM;
    return {x, y};
  }

  // lon = (lon0 k + x / (R cos(lat0 k))) D, lat = (lat0 k + y / R) D. Need not return the exact
  // bits that were projected.
  LonLat unproject(double x, double y) const {
    const double lon = (lon0_rad + x / (kEarthRadiusM * cos_lat0)) * kRadToDeg;
    const double lat = (lat0_rad + y / kEarthRadiusM) * kRadToDeg;
    return {lon, lat};
  }

  // A metre distance along each axis as degrees, without the origin.
  LonLat unproject_delta(double dx, double dy) const {
    const double dlon = (dx / (kEarthRadiusM * cos_lat0)) * kRadToDeg;
    const double dlat = (dy / kEarthRadiusM) * kRadToDeg;
    return {dlon, dlat};
  }
};

// The map from a source frame into a target frame: (x, y, z) becomes (x scale + dx, y + dy, z).
// `scale` is cos(target latitude) / cos(source latitude); (dx, dy) is the source origin seen in
// the target frame.
struct FrameAffine {
  double scale;
  double dx;
  double dy;
};

// The affine from the frame at (lon0, lat0) into the frame at (lon1, lat1). Refuses an origin
// that is not a finite longitude with a latitude in [-90, 90] (InvalidOrigin, source first), then
// a polar origin (PolarOrigin, source first). (dx, dy) equals the target frame's projection of
// the source origin, bit for bit.
Result<FrameAffine, ReanchorError> frame_affine(double lon0, double lat0, double lon1, double lat1);

}  // namespace om::frames
