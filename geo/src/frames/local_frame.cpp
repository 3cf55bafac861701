/*
 * Builds LocalFrame values and the checked affine between two frames, with the cosine taken
 * through the out-of-line frame_cos. frame_affine validates both origins, then the polar
 * threshold, before computing the map.
 */
#include "frames/local_frame.h"

#include <cmath>

namespace om::frames {

double frame_cos(double radians) { return std::cos(radians); }

LocalFrame LocalFrame::at(double lon0, double lat0) {
  const double lon0_rad = lon0 * kDegToRad;
  const double lat0_rad = lat0 * kDegToRad;
  // The radian origin and its cosine are computed once here and reused by every project and
  // unproject call on the frame.
  return LocalFrame{lon0, lat0, lon0_rad, lat0_rad, frame_cos(lat0_rad)};
}

namespace {

// NaN and the infinities fail both comparisons.
bool valid_origin(double lon, double lat) {
  // Latitude ±90 is accepted here; such an origin is refused later by the polar check in
  // frame_affine.
  return std::isfinite(lon) && lat >= -90.0 && lat <= 90.0;
}

}  // namespace

Result<FrameAffine, ReanchorError> frame_affine(double lon0, double lat0, double lon1,
                                                double lat1) {
  if (!valid_origin(lon0, lat0)) return fail(ReanchorError::invalid_origin(lon0, lat0));
  if (!valid_origin(lon1, lat1)) return fail(ReanchorError::invalid_origin(lon1, lat1));
  const double c0 = frame_cos(lat0 * kDegToRad);
  // Source is judged before target, giving the documented refusal order. Any latitude close enough
  // to ±90 for its cosine to fall to 1e-9 or below is refused here.
  if (c0 <= kPolarCosine) return fail(ReanchorError::polar_origin(lat0));
  const double c1 = frame_cos(lat1 * kDegToRad);
  if (c1 <= kPolarCosine) return fail(ReanchorError::polar_origin(lat1));
  const double scale = c1 / c0;
  // Each longitude is converted to radians before subtracting, the same order as
  // LocalFrame::project, so dx equals the target frame's projection of lon0.
  const double dx = ((lon0 * kDegToRad - lon1 * kDegToRad) * kEarthRadiusM) * c1;
  const double dy = (lat0 * kDegToRad - lat1 * kDegToRad) * kEarthRadiusM;
  return FrameAffine{scale, dx, dy};
}

}  // namespace om::frames
