/*
 * Pins the local tangent-plane frame, the frame-to-frame affine and the scalar reanchoring of
 * packed doubles to exact bit patterns, so any change in the order of floating-point steps fails a
 * test. The tests cover forward and inverse projection, how the affine's offsets come from the
 * target frame's projection, the order in which bad origins are reported, the scalar path's own
 * refusal rules, and how byte buffers of three-double points are rewritten. Each test builds its
 * own inputs and no state is shared between them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "frames/frame_scalars.h"
#include "frames/local_frame.h"

namespace om::frames {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Exact bits: every expected value below was evaluated by the host in the written order.
void expect_bits(double got, double want) {
  // Compares bit patterns rather than values, so -0.0 differs from 0.0 and two NaNs must match bit
  // for bit; the streamed values only label a failure.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
      << got << " vs " << want;
}

TEST(LocalFrame, ProjectsTheWorkedValues) {
  // One degree east of the origin gives the x offset in metres; the same degree at latitude 48
  // gives a shorter offset.
  expect_bits(LocalFrame::at(0, 0).project(1, 0).x, 111194.92664455874);
  expect_bits(LocalFrame::at(90, 48).project(91, 48).x, 74403.92868970244);
  const LocalFrame f = LocalFrame::at(10, 50);
  // The point lies due north of the origin at the same longitude, so x must be exactly 0.0 and y
  // carries the whole offset.
  const Metres p = f.project(10, 50.005);
  expect_bits(p.x, 0.0);
  expect_bits(p.y, 555.9746332234664);
  // The frame's inverse and the host's scalar order disagree in the last bit, on purpose.
  expect_bits(f.unproject(0, p.y).lat, 50.00500000000001);
  // The scalar routine takes the origin and the offset as separate arguments, returns a result
  // that must be unwrapped, and lands back on 50.005 exactly.
  expect_bits(scalar_unproject(10, 50, 0, p.y).value().lat, 50.005);
  const LonLat d = f.unproject_delta(0, p.y);
  // unproject_delta gives a change in degrees, not a position: its latitude is the metre offset
  // divided by the Earth radius and then converted to degrees, in exactly that order.
  expect_bits(d.lat, (p.y / kEarthRadiusM) * kRadToDeg);
}

TEST(FrameAffine, IdentityAndWorkedAffines) {
  // Equal source and target origins must give the exact identity, scale 1.0 and zero offsets, not
  // merely close values.
  const FrameAffine same = frame_affine(7.5, -33.5, 7.5, -33.5).value();
  expect_bits(same.scale, 1.0);
  expect_bits(same.dx, 0.0);
  expect_bits(same.dy, 0.0);

  // The target origin lies 0.01 degrees east and 0.005 north of the source, so the source origin
  // projects west and south of it and both offsets are negative.
  const FrameAffine a = frame_affine(10, 50, 10.01, 50.005).value();
  expect_bits(a.scale, 0.9998959960720979);
  expect_bits(a.dx, -714.6728745539207);
  expect_bits(a.dy, -555.9746332234664);
  // The offsets are the target frame's projection of the source origin.
  const Metres seen = LocalFrame::at(10.01, 50.005).project(10, 50);
  expect_bits(a.dx, seen.x);
  expect_bits(a.dy, seen.y);

  // The scalar affine matches the frame affine's scale but differs in the low digits of both
  // offsets, so the two paths are pinned separately.
  const FrameAffine s = scalar_frame_affine(10, 50, 10.01, 50.005).value();
  expect_bits(s.scale, 0.9998959960720979);
  expect_bits(s.dx, -714.6728745538362);
  expect_bits(s.dy, -555.9746332230782);
}

// One origin-validation case: a source origin, a target origin and the exact refusal expected,
// with an empty text when frame_affine must succeed.
struct OriginCase {
  const char* name;
  double lon0, lat0, lon1, lat1;
  const char* text;  // empty: accepted
};

TEST(FrameAffine, JudgesOriginsInOrder) {
  // The expectations fix an order. An invalid origin (non-finite, or beyond 90) is reported before
  // a polar one, even when the polar origin is the source. Between two invalid origins, the source
  // is reported first. Also, 89.9999999 is accepted while 89.99999995 is polar, so the polar cut
  // lies between them.
  const OriginCase cases[] = {
      {"near pole accepted", 0, 89.9999999, 0, 0, ""},
      {"polar source", 0, 89.99999995, 0, 0,
       "frame origin latitude 89.99999995 is polar: the east-west scale vanishes there"},
      {"polar target", 0, 0, 0, 90,
       "frame origin latitude 90 is polar: the east-west scale vanishes there"},
      {"beyond the pole is invalid, not polar", 0, 90.5, 0, 0,
       "frame origin must be a finite lon/lat pair with |lat| <= 90, got (0, 90.5)"},
      {"NaN longitude", kNaN, 10, 0, 0,
       "frame origin must be a finite lon/lat pair with |lat| <= 90, got (NaN, 10)"},
      {"source reported first", kInf, 0, 0, kNaN,
       "frame origin must be a finite lon/lat pair with |lat| <= 90, got (inf, 0)"},
      {"invalid target before polar source", 0, 90, 0, -kInf,
       "frame origin must be a finite lon/lat pair with |lat| <= 90, got (0, -inf)"},
      {"south polar", 0, -90, 0, 0,
       "frame origin latitude -90 is polar: the east-west scale vanishes there"},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = frame_affine(c.lon0, c.lat0, c.lon1, c.lat1);
    // Reading the first character is enough to tell an accepted case from a refused one.
    if (*c.text == 0) {
      EXPECT_TRUE(r.ok());
    } else {
      // ASSERT ends the test here, so error() is never called on a success.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.text);
    }
  }
}

TEST(ScalarFrame, RefusesOnlyInfiniteLatitudes) {
  // The scalar path refuses only an infinite latitude, with a generic math-domain message; a NaN
  // latitude is not refused and comes back as NaN in both outputs.
  EXPECT_EQ(scalar_unproject(0, kInf, 0, 0).error().message(), "math domain error");
  const LonLat nan = scalar_unproject(0, kNaN, 0, 0).value();
  EXPECT_TRUE(std::isnan(nan.lon) && std::isnan(nan.lat));
  const LonLat zero = scalar_unproject(0, 0, 0, 0).value();
  expect_bits(zero.lon, 0.0);
  expect_bits(zero.lat, 0.0);

  EXPECT_EQ(scalar_frame_affine(0, 0, 0, -kInf).error().message(), "math domain error");
  const FrameAffine id = scalar_frame_affine(0, 0, 0, 0).value();
  expect_bits(id.scale, 1.0);
  expect_bits(id.dx, 0.0);
  expect_bits(id.dy, 0.0);
  // The cosine of 90 degrees is about 6.1e-17, not zero: no refusal, a huge scale.
  const FrameAffine polar = scalar_frame_affine(0, 90, 0, 0).value();
  // The bounds bracket a scale near 1 / 6.1e-17 without pinning its bits.
  EXPECT_GT(polar.scale, 1e16);
  EXPECT_LT(polar.scale, 2e16);
}

// Packs doubles into their in-memory bytes, 8 per value, as scalar_reanchor_f64 reads them; memcpy
// is skipped for an empty vector.
std::vector<std::uint8_t> to_bytes(const std::vector<double>& v) {
  std::vector<std::uint8_t> out(v.size() * 8);
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

TEST(ScalarReanchor, IdentityKeepsTheVeryBytes) {
  const double payload_nan = std::bit_cast<double>(0x7ff8dead0000beefULL);
  const auto in = to_bytes({-0.0, payload_nan, kInf, payload_nan, -0.0, kNaN});
  // Prefilling with 0xAA makes any byte left unwritten show up as a mismatch.
  std::vector<std::uint8_t> out(in.size(), 0xAA);
  // The identity affine, here with a -0.0 offset that still counts as zero, must reproduce the
  // input bytes exactly, keeping -0.0 signs and the NaN payload.
  ASSERT_TRUE(scalar_reanchor_f64(in, {1.0, 0.0, -0.0}, out).ok());
  EXPECT_EQ(out, in);
}

TEST(ScalarReanchor, AppliesEachTermUnlessItIsTheIdentity) {
  const double z_nan = std::bit_cast<double>(0x7ff4000000000001ULL);
  // Two points of three ordinates; the third ordinate of each point is never changed, so its
  // value, the NaN included, must survive bit for bit.
  const std::vector<double> pts = {1.5, -2.25, z_nan, -0.0, 0.0, 3.0};
  const auto in = to_bytes(pts);
  const FrameAffine affines[] = {{2.0, 0.0, 0.0}, {1.0, 10.0, 0.0}, {1.0, 0.0, -4.0},
                                 {0.5, 3.0, 7.0}, {kNaN, 0.0, 0.0}};
  for (const FrameAffine& a : affines) {
    std::vector<std::uint8_t> out(in.size());
    ASSERT_TRUE(scalar_reanchor_f64(in, a, out).ok());
    std::vector<double> got(pts.size());
    std::memcpy(got.data(), out.data(), out.size());
    for (std::size_t i = 0; i < pts.size(); i += 3) {
      // The reference applies each term only when it differs from its identity value, so 1.0 * x
      // and x + 0.0 are never computed. This matters for -0.0, which -0.0 + 0.0 would turn into
      // +0.0. A NaN scale is not equal to 1.0 and is applied.
      const double x = a.scale == 1.0 ? pts[i] : a.scale * pts[i];
      const double x2 = a.dx == 0.0 ? x : x + a.dx;
      const double y = a.dy == 0.0 ? pts[i + 1] : a.dy + pts[i + 1];
      expect_bits(got[i], x2);
      expect_bits(got[i + 1], y);
      expect_bits(got[i + 2], pts[i + 2]);
    }
  }
}

TEST(ScalarReanchor, RefusesPartialPoints) {
  // 23 and 25 bytes are not whole 24-byte points of three doubles, and 8 bytes is a single double;
  // all three get the same refusal.
  for (std::size_t n : {23u, 25u, 8u}) {
    std::vector<std::uint8_t> in(n), out(n);
    EXPECT_EQ(scalar_reanchor_f64(in, {1, 0, 0}, out).error().message(),
              "coordinate byte length is not a multiple of 24");
  }
  std::vector<std::uint8_t> empty;
  // Zero bytes is a whole number of points, so an empty buffer succeeds even with a non-identity
  // affine, with input and output as the same vector.
  EXPECT_TRUE(scalar_reanchor_f64(empty, {2, 1, 1}, empty).ok());
}

}  // namespace
}  // namespace om::frames

namespace om::frames {
namespace {

TEST(ScalarReanchor, SameBytesOnOneThreadAndMany) {
  std::vector<double> pts(3 * 200001);
  // Values step by 0.37 from -90 and repeat every 1013 entries, giving varied ordinates without
  // random input.
  for (std::size_t i = 0; i < pts.size(); ++i) pts[i] = static_cast<double>(i % 1013) * 0.37 - 90;
  const auto in = to_bytes(pts);
  // A general affine and the identity, which must keep bytes unchanged, are both run under each
  // policy.
  for (const FrameAffine& a : {FrameAffine{0.9998, 12.5, -3.25}, FrameAffine{1, 0, 0}}) {
    std::vector<std::uint8_t> one(in.size()), many(in.size());
    ASSERT_TRUE(scalar_reanchor_f64(in, a, one, ExecutionPolicy::Sequential).ok());
    ASSERT_TRUE(scalar_reanchor_f64(in, a, many, ExecutionPolicy::Parallel).ok());
    // The sequential and parallel runs must produce identical bytes, not just close values.
    EXPECT_EQ(one, many);
  }
}

}  // namespace
}  // namespace om::frames
