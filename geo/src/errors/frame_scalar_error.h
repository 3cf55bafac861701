#pragma once
// Refusals of the scalar frame and tile-frame functions the host calls per tile. "math domain
// error" is the host's own text for a cosine of an infinity, kept so that these functions refuse
// exactly where the host's arithmetic would.

#include <cstdint>
#include <string>

namespace om {

enum class FrameScalarErrorKind : std::uint8_t {
  MathDomain,
  NoScaleAtPole,
  CoordinateStride,
  EmptyCoordinates,
  EmptyOuterRing,
  NotLonLatPairs,
  SiteFrameNoScale,
  Count,
};

class FrameScalarError {
 public:
  static FrameScalarError math_domain() { return {FrameScalarErrorKind::MathDomain}; }
  static FrameScalarError no_scale_at_pole(double lat) {
    return {FrameScalarErrorKind::NoScaleAtPole, lat};
  }
  static FrameScalarError coordinate_stride() { return {FrameScalarErrorKind::CoordinateStride}; }
  static FrameScalarError empty_coordinates() { return {FrameScalarErrorKind::EmptyCoordinates}; }
  static FrameScalarError empty_outer_ring() { return {FrameScalarErrorKind::EmptyOuterRing}; }
  static FrameScalarError not_lon_lat_pairs() { return {FrameScalarErrorKind::NotLonLatPairs}; }
  static FrameScalarError site_frame_no_scale() {
    return {FrameScalarErrorKind::SiteFrameNoScale};
  }

  FrameScalarErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  FrameScalarError(FrameScalarErrorKind kind, double value = 0) : kind_(kind), value_(value) {}
  FrameScalarErrorKind kind_;
  double value_;
};

}  // namespace om
