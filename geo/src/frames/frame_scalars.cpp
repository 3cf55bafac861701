/*
 * Computes the host's scalar frame maps and applies a FrameAffine to raw buffers of x y z doubles.
 * scalar_unproject and scalar_frame_affine evaluate their formulas with frame_cos and the shared
 * constants, and refuse only infinite latitudes; the affine also refuses a source cosine of
 * exactly zero. scalar_reanchor_f64 checks the 24-byte stride with check_xyz_f64 and picks one of
 * eight loops by which affine terms differ from the identity. It then splits the points into
 * fixed-size blocks that parallel_for runs independently.
 */
#include "frames/frame_scalars.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

namespace om::frames {

Result<LonLat, FrameScalarError> scalar_unproject(double origin_lon, double origin_lat, double x,
                                                  double y) {
  // A NaN latitude passes this test and flows through the cosine as NaN; only the infinities,
  // where the cosine has no value, are refused.
  if (std::isinf(origin_lat)) return fail(FrameScalarError::math_domain());
  const double c = frame_cos(origin_lat * kDegToRad);
  // Divides by kDegToRad instead of multiplying by kRadToDeg, and adds the origin last. At origin
  // latitude 0, c is 1, so x = 111194.93 m (R k) gives about one degree of longitude.
  const double lon = origin_lon + ((x / (c * kEarthRadiusM)) / kDegToRad);
  const double lat = ((y / kEarthRadiusM) / kDegToRad) + origin_lat;
  return LonLat{lon, lat};
}

Result<FrameAffine, FrameScalarError> scalar_frame_affine(double lon0, double lat0, double lon1,
                                                          double lat1) {
  if (std::isinf(lat0) || std::isinf(lat1)) return fail(FrameScalarError::math_domain());
  const double c0 = frame_cos(lat0 * kDegToRad);
  // Only an exact zero stops here; a tiny nonzero cosine near a pole passes and gives a very large
  // scale.
  if (c0 == 0.0) return fail(FrameScalarError::no_scale_at_pole(lat0));
  const double c1 = frame_cos(lat1 * kDegToRad);
  const double scale = c1 / c0;
  // The degree difference is taken before converting to radians, whereas frame_affine converts
  // each longitude first, so the two dx values can differ in the last bits.
  const double dx = c1 * (((lon0 - lon1) * kDegToRad) * kEarthRadiusM);
  const double dy = kEarthRadiusM * ((lat0 - lat1) * kDegToRad);
  return FrameAffine{scale, dx, dy};
}

Status<FrameScalarError> check_xyz_f64(std::size_t byte_length) {
  // Each point is three 8-byte doubles; a zero length passes.
  if (byte_length % 24 != 0) return fail(FrameScalarError::coordinate_stride());
  return Ok{};
}

namespace {

// memcpy reads the 8 bytes at any alignment, in the machine's byte order.
double load(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}
void store(std::uint8_t* p, double v) { std::memcpy(p, &v, 8); }

// One loop per combination of applied terms, so the per-point work has no branches.
template <bool Scale, bool Dx, bool Dy>
void rewrite(const std::uint8_t* in, std::uint8_t* out, std::size_t points, const FrameAffine& a) {
  // Both pointers advance one whole point (24 bytes) per iteration.
  for (std::size_t i = 0; i < points; ++i, in += 24, out += 24) {
    double x = load(in);
    if constexpr (Scale) x = a.scale * x;
    if constexpr (Dx) x = x + a.dx;
    double y = load(in + 8);
    if constexpr (Dy) y = a.dy + y;
    store(out, x);
    store(out + 8, y);
    // z is moved as raw bytes and never loaded as a double, so its bits, NaN payloads included,
    // are unchanged.
    std::memcpy(out + 16, in + 16, 8);
  }
}

// The identity case: one copy of the whole range, with no per-point work.
void copy_points(const std::uint8_t* in, std::uint8_t* out, std::size_t points,
                 const FrameAffine&) {
  std::memcpy(out, in, 24 * points);
}

// About 1.5 MB of points per block.
constexpr std::size_t kPointsPerBlock = std::size_t{1} << 16;

}  // namespace

Status<FrameScalarError> scalar_reanchor_f64(std::span<const std::uint8_t> in,
                                             const FrameAffine& a, std::span<std::uint8_t> out,
                                             ExecutionPolicy policy) {
  if (auto whole = check_xyz_f64(in.size()); !whole) return whole;
  assert(out.size() == in.size());
  // Written as negated equality so a NaN term counts as applied, since NaN == 1.0 and NaN == 0.0
  // are both false.
  const bool scale = !(a.scale == 1.0), dx = !(a.dx == 0.0), dy = !(a.dy == 0.0);
  const std::size_t n = in.size() / 24;
  // An empty buffer returns before any block is scheduled.
  if (n == 0) return Ok{};
  using Fn = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t, const FrameAffine&);
  // Indexed by the bits scale = 4, dx = 2, dy = 1. For example, scale 1, dx 5, dy 0 gives index 2,
  // rewrite<false, true, false>.
  static constexpr Fn kLoops[8] = {
      copy_points,                  rewrite<false, false, true>, rewrite<false, true, false>,
      rewrite<false, true, true>,   rewrite<true, false, false>, rewrite<true, false, true>,
      rewrite<true, true, false>,   rewrite<true, true, true>};
  const Fn loop = kLoops[(scale ? 4 : 0) | (dx ? 2 : 0) | (dy ? 1 : 0)];
  // Ceiling division: 65537 points give 2 blocks, the second holding one point.
  const std::size_t blocks = (n + kPointsPerBlock - 1) / kPointsPerBlock;
  parallel_for(policy, blocks, [&](std::size_t b) {
    const std::size_t first = b * kPointsPerBlock;
    // Only the last block can be shorter than kPointsPerBlock.
    const std::size_t count = std::min(kPointsPerBlock, n - first);
    // Blocks cover disjoint byte ranges of `out`, so the workers never write the same bytes.
    loop(in.data() + 24 * first, out.data() + 24 * first, count, a);
  });
  return Ok{};
}

}  // namespace om::frames
