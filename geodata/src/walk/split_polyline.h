#pragma once
// The piece of a polyline between two fractions of its length, in plane degrees. Every step is
// taken in the written order (lengths summed from the first segment, the cut point as
// P[i] + (P[i+1] - P[i]) f), so the pieces of a walk graph match the reference bit for bit.

#include <array>
#include <span>
#include <variant>
#include <vector>

namespace om::walk {

using Position = std::array<double, 2>;

// Either a piece of at least two positions, or a single point where the fractions mark no line
// (equal fractions, both past one end, or a span that wraps onto itself).
using PolylinePiece = std::variant<std::vector<Position>, Position>;

// `positions` holds at least two positions. A negative fraction counts from the end.
PolylinePiece split_polyline(std::span<const Position> positions, double start, double end);

// The sum of the Euclidean lengths of consecutive segments, in order.
double planar_length(std::span<const Position> positions);

}  // namespace om::walk
