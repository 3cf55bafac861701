#pragma once
// Decomposition of the part of a clip rectangle that a union of axis-aligned rectangles covers
// into disjoint pieces, by a slab sweep over the x boundaries. Rectangles are flat
// [west, south, east, north] quadruples in degrees; pieces come out x-major, then by y.
//
// The sweep is written exactly as the host's contract states it (piece order, the fusion of thin
// strips under the set's own width tolerance, snapping to the clip), so a general polygon boolean
// would not reproduce it. NaN and infinities follow the written comparisons.

#include <array>
#include <span>
#include <vector>

#include "core/result.h"
#include "errors/wire_error.h"

namespace om::rect_union {

// Largest slab tolerance a set can earn, in degrees.
inline constexpr double kMaxSlabTolerance = 1e-4;

// The spread of the rectangles' widths (NaN widths passed over), capped at kMaxSlabTolerance:
// 0 for no rectangles or equal widths, -inf when every width is NaN.
Result<double, WireError> rect_union_slab_tolerance_deg(std::span<const double> rectangles);

// The pieces covering clip ∩ union, four values each.
Result<std::vector<double>, WireError> rect_union_decompose(const std::array<double, 4>& clip,
                                                            std::span<const double> rectangles);

}  // namespace om::rect_union
