#pragma once
// The small per-tile answers of building assignment, over scalars and raw little-endian
// buffers: a tile's context box, a building's bounding box, whether two boxes meet, the site
// frame's origin for a polygon, and the affine from the site frame into a tile's frame.
// Boxes are [lo_x, lo_y, hi_x, hi_y] (west, south, east, north).

#include <array>
#include <cstdint>
#include <span>

#include "core/parallel.h"
#include "core/result.h"
#include "errors/frame_scalar_error.h"
#include "frames/local_frame.h"

namespace om::tiling {

using Box = std::array<double, 4>;

// The tile's square widened by half the difference of context and inference sides; nothing is
// refused (negative or small sizes pass through).
Box scalar_context_bound(std::uint64_t row, std::uint64_t col, double step_m,
                         double inference_size_m, double context_size_m);

// Bounds of the x y z points of `coordinates` (z ignored). A NaN on an axis makes both bounds of
// that axis NaN; among equal values the later one wins (which tells -0.0 from +0.0). Blocks of
// points are scanned on the worker pool and folded in order, which keeps the tie rule.
Result<Box, FrameScalarError> scalar_building_bbox_f64(
    std::span<const std::uint8_t> coordinates, ExecutionPolicy policy = ExecutionPolicy::Parallel);

// True when the boxes overlap with positive area: touching edges, corners and NaN do not meet.
bool scalar_bbox_meets_context(const Box& bbox, const Box& context);

// The south-west corner of lon/lat pairs: each coordinate replaced only by a strictly smaller
// one, so a NaN in the first pair stays and a later NaN is passed over.
Result<frames::LonLat, FrameScalarError> scalar_polygon_origin_f64(
    std::span<const std::uint8_t> positions);

// The affine from the site frame at (origin_lon, origin_lat) into tile (row, col)'s frame: the
// host's unprojection of the tile's south-west offset, then its frame affine, bit for bit.
Result<frames::FrameAffine, FrameScalarError> scalar_site_to_tile_affine(
    std::uint64_t row, std::uint64_t col, double step_m, double inference_size_m,
    double origin_lon, double origin_lat);

}  // namespace om::tiling
