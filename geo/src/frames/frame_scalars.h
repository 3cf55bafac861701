#pragma once
// The frame arithmetic the host calls on scalars and raw buffers. These keep the host's own
// order of operations (degree differences before radians, division by k instead of the inverse
// constant, the degree origin added last), which differs from LocalFrame in the last bits on
// purpose: each side reproduces its own callers bit for bit. Do not merge the two.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/parallel.h"
#include "core/result.h"
#include "errors/frame_scalar_error.h"
#include "frames/local_frame.h"

namespace om::frames {

// lon = origin_lon + ((x / (cos(origin_lat k) R)) / k), lat = ((y / R) / k) + origin_lat.
// Refuses only an infinite origin latitude; NaN in, NaN out.
Result<LonLat, FrameScalarError> scalar_unproject(double origin_lon, double origin_lat, double x,
                                                  double y);

// scale = c1 / c0, dx = c1 (((lon0 - lon1) k) R), dy = R ((lat0 - lat1) k). No latitude range
// check and no polar threshold: only an infinite latitude or a cosine of exactly zero refuses.
Result<FrameAffine, FrameScalarError> scalar_frame_affine(double lon0, double lat0, double lon1,
                                                          double lat1);

// A tree's east and north metres from a reference point, in the tree layers' own order: degree
// differences first, then radians, then the radius, the cosine multiplied first. `cos_ref` is
// frame_cos(ref_lat k), taken once per call; meshes and compact instances both place with this.
//   x = cos_ref (((lon - ref_lon) k) R),  y = ((lat - ref_lat) k) R
inline Metres tree_metres(double lon, double lat, double ref_lon, double ref_lat, double cos_ref) {
  const double x = cos_ref * (((lon - ref_lon) * kDegToRad) * kEarthRadiusM);
  const double y = ((lat - ref_lat) * kDegToRad) * kEarthRadiusM;
  return {x, y};
}

// The byte-length rule of an x y z buffer of little-endian doubles, judged before any work.
Status<FrameScalarError> check_xyz_f64(std::size_t byte_length);

// Rewrites `in` (x y z little-endian doubles) into `out` (same length): x scale + dx, dy + y,
// z copied bit for bit. A term whose value is the identity (scale exactly 1, an offset exactly
// 0; NaN is never the identity) is skipped, so the identity affine returns the very bytes,
// -0.0 and NaN payloads included. Large buffers are rewritten in blocks on the worker pool (most
// of the cost is the first touch of `out`'s fresh pages); every point is independent, so the
// bytes do not depend on the policy.
Status<FrameScalarError> scalar_reanchor_f64(
    std::span<const std::uint8_t> in, const FrameAffine& affine, std::span<std::uint8_t> out,
    ExecutionPolicy policy = ExecutionPolicy::Parallel);

}  // namespace om::frames
