/*
 * Computes the per-tile numbers of building assignment: a tile's context box, the bounds of a
 * building's points, a box-overlap test, the minimum lon/lat of a ring and the site-to-tile
 * affine. The bounds path splits a 24-byte-stride buffer into blocks of 65536 points, scans each
 * block on the worker pool into its own Bounds (SSE2 or a scalar loop), then folds the parts in
 * block order so ties still go to the later point. NaN flags turn into NaN bounds only after the
 * fold. Buffers are read with unaligned loads or memcpy, so they need no alignment.
 */
#include "tiling/tile_scalars.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tiling/tiling_config.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace om::tiling {

using frames::kDegToRad;
using frames::kEarthRadiusM;

// Solar preset, tile (0,0): sw = (0.5*512 - 256, same) = (0,0) and margin = (768-512)/2 = 128, so
// the box is [-128,-128,640,640]. For wind, context equals inference, so the margin is 0 and the
// box is the bare tile square.
Box scalar_context_bound(std::uint64_t row, std::uint64_t col, double step_m,
                         double inference_size_m, double context_size_m) {
  const frames::Metres sw = tile_sw_offset(row, col, step_m, inference_size_m);
  // A context smaller than the inference side gives a negative margin, which shrinks the box.
  const double margin = (context_size_m - inference_size_m) * 0.5;
  return {sw.x - margin, sw.y - margin, (inference_size_m + sw.x) + margin,
          (inference_size_m + sw.y) + margin};
}

namespace {

// Running bounds of a run of points. Each bound keeps its value unless the new one is below
// (above) it or equal to it, so ties resolve to the later value. A NaN only sets a flag: once an
// axis has seen one, both its bounds are NaN whatever follows.
struct Bounds {
  double lo_x, lo_y, hi_x, hi_y;
  // The flags are needed because the compare-and-select min and max below take the new value
  // whenever either operand is NaN, so a NaN bound would be overwritten by the next point.
  bool nan_x, nan_y;
};

// Lane 0 is x at byte offset 0 and lane 1 is y at offset 8; z at offset 16 is stepped over. The
// caller passes n >= 1, so the infinite starting values never survive.
Bounds scan_bounds(const std::uint8_t* p, std::size_t n) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
#if defined(__SSE2__)
  __m128d lo = _mm_set1_pd(kInf), hi = _mm_set1_pd(-kInf), nan = _mm_setzero_pd();
  for (std::size_t i = 0; i < n; ++i, p += 24) {
    // Loads x and y together into one register.
    const __m128d v = _mm_loadu_pd(reinterpret_cast<const double*>(p));
    // min_pd(lo, v) is lo < v ? lo : v, which for ordered values keeps v on a tie.
    lo = _mm_min_pd(lo, v);
    hi = _mm_max_pd(hi, v);
    // cmpunord(v, v) sets all bits of a lane that holds NaN, and the OR keeps the lane set for the
    // rest of the run.
    nan = _mm_or_pd(nan, _mm_cmpunord_pd(v, v));
  }
  double lo2[2], hi2[2];
  std::uint64_t nan2[2];
  _mm_storeu_pd(lo2, lo);
  _mm_storeu_pd(hi2, hi);
  // The mask is stored as integers because an all-ones lane read as a double is itself a NaN and
  // could not be tested against zero.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(nan2), _mm_castpd_si128(nan));
  return {lo2[0], lo2[1], hi2[0], hi2[1], nan2[0] != 0, nan2[1] != 0};
#else
  Bounds b{kInf, kInf, -kInf, -kInf, false, false};
  for (std::size_t i = 0; i < n; ++i, p += 24) {
    double x, y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, p + 8, 8);
    // The same rule as the SSE path: on a tie or a NaN x, the new value is taken.
    b.lo_x = b.lo_x < x ? b.lo_x : x;
    b.hi_x = b.hi_x > x ? b.hi_x : x;
    b.lo_y = b.lo_y < y ? b.lo_y : y;
    b.hi_y = b.hi_y > y ? b.hi_y : y;
    b.nan_x |= std::isnan(x);
    b.nan_y |= std::isnan(y);
  }
  return b;
#endif
}

// Folding the bounds of consecutive runs in order with the same tie rule gives the bounds of the
// whole: the later run wins a tie, as its later point would.
void fold(Bounds& acc, const Bounds& next) {
  acc.lo_x = acc.lo_x < next.lo_x ? acc.lo_x : next.lo_x;
  acc.lo_y = acc.lo_y < next.lo_y ? acc.lo_y : next.lo_y;
  acc.hi_x = acc.hi_x > next.hi_x ? acc.hi_x : next.hi_x;
  acc.hi_y = acc.hi_y > next.hi_y ? acc.hi_y : next.hi_y;
  acc.nan_x = acc.nan_x || next.nan_x;
  acc.nan_y = acc.nan_y || next.nan_y;
}

constexpr std::size_t kPointsPerBlock = std::size_t{1} << 16;

}  // namespace

Result<Box, FrameScalarError> scalar_building_bbox_f64(std::span<const std::uint8_t> coordinates,
                                                       ExecutionPolicy policy) {
  // Refusing the empty buffer here guarantees at least one block, so parts[0] below exists.
  if (coordinates.empty()) return fail(FrameScalarError::empty_coordinates());
  if (coordinates.size() % 24 != 0) return fail(FrameScalarError::coordinate_stride());
  const std::size_t n = coordinates.size() / 24;
  // Ceiling division; for example, n = 70000 gives 2 blocks, and the second one scans 70000 -
  // 65536 = 4464 points.
  const std::size_t blocks = (n + kPointsPerBlock - 1) / kPointsPerBlock;
  std::vector<Bounds> parts(blocks);
  // Each task writes only its own slot of parts, so no two tasks touch the same memory.
  parallel_for(policy, blocks, [&](std::size_t b) {
    const std::size_t first = b * kPointsPerBlock;
    parts[b] = scan_bounds(coordinates.data() + 24 * first, std::min(kPointsPerBlock, n - first));
  });
  Bounds all = parts[0];
  for (std::size_t b = 1; b < blocks; ++b) fold(all, parts[b]);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Applied after the fold because fold's min and max would let a later finite block replace a
  // NaN.
  if (all.nan_x) all.lo_x = all.hi_x = kNaN;
  if (all.nan_y) all.lo_y = all.hi_y = kNaN;
  return Box{all.lo_x, all.lo_y, all.hi_x, all.hi_y};
}

bool scalar_bbox_meets_context(const Box& b, const Box& c) {
  // Strict comparisons: b = [0,0,1,1] and c = [1,0,2,1] share an edge, and c[0] < b[2] (1 < 1) is
  // false, so they do not meet. Any comparison with NaN is false too.
  return b[0] < c[2] && b[1] < c[3] && c[0] < b[2] && c[1] < b[3];
}

Result<frames::LonLat, FrameScalarError> scalar_polygon_origin_f64(
    std::span<const std::uint8_t> positions) {
  if (positions.empty()) return fail(FrameScalarError::empty_outer_ring());
  if (positions.size() % 16 != 0) return fail(FrameScalarError::not_lon_lat_pairs());
  double pair[2];
  std::memcpy(pair, positions.data(), 16);
  double lon = pair[0], lat = pair[1];
  for (std::size_t at = 16; at < positions.size(); at += 16) {
    std::memcpy(pair, positions.data() + at, 16);
    // Only a strictly smaller value replaces the current one, so ties keep the earlier pair.
    if (pair[0] < lon) lon = pair[0];
    if (pair[1] < lat) lat = pair[1];
  }
  return frames::LonLat{lon, lat};
}

Result<frames::FrameAffine, FrameScalarError> scalar_site_to_tile_affine(
    std::uint64_t row, std::uint64_t col, double step_m, double inference_size_m,
    double origin_lon, double origin_lat) {
  // Checked before the cosine so that an infinite latitude is refused as a domain error.
  if (std::isinf(origin_lat)) return fail(FrameScalarError::math_domain());
  const frames::Metres sw = tile_sw_offset(row, col, step_m, inference_size_m);
  const double g = frames::frame_cos(origin_lat * kDegToRad);
  // The tile corner's latitude: the north offset turned into degrees along the meridian and added
  // to the origin.
  const double lat_t = ((sw.y / kEarthRadiusM) / kDegToRad) + origin_lat;
  if (std::isinf(lat_t)) return fail(FrameScalarError::math_domain());
  // Tested after lat_t, so an infinite lat_t is reported before a zero scale.
  if (g == 0.0) return fail(FrameScalarError::site_frame_no_scale());
  const double lon_t = ((sw.x / (kEarthRadiusM * g)) / kDegToRad) + origin_lon;
  const double big_g = frames::frame_cos(lat_t * kDegToRad);
  // The ratio of the two parallels' cosines; dx below uses the tile latitude's cosine, while dy
  // runs along the meridian and needs none.
  const double scale = big_g / g;
  const double dx = big_g * (((origin_lon - lon_t) * kDegToRad) * kEarthRadiusM);
  const double dy = kEarthRadiusM * ((origin_lat - lat_t) * kDegToRad);
  return frames::FrameAffine{scale, dx, dy};
}

}  // namespace om::tiling
