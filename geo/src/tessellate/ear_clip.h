#pragma once
// Ear-clipping triangulation of one polygon with holes, in the plane.
//
// Input: the flat list x0, y0, x1, y1, ... of every ring's vertices (outer ring first) and the
// vertex index at which each hole ring starts. Output: vertex indices, three per triangle,
// counter-clockwise seen from +z whatever the rings' own orientation. Holes are bridged into the
// outer ring first (each through its rightmost vertex to the nearest visible outer vertex; from
// four holes on, found through a grid over the ring as it grows), then ears are cut; large rings
// find the vertices that could block an ear through a z-order curve.
//
// Tolerated: repeated and closing positions, coincident and collinear points (such vertices may
// stay unused), outlines with no area (an empty result). Refused with "Unknown error": coordinates
// that are not finite, hole starts that do not ascend within the vertex count, more than 2^29
// vertices or 2^28 holes (copies made by bridges must stay numberable). Never recursive on input; always terminates.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace om::tessellate {

struct EarClipError {
  std::string message() const { return "Unknown error"; }
};

Result<std::vector<std::uint32_t>, EarClipError> ear_clip(std::span<const double> xy,
                                                          std::span<const std::uint32_t> hole_starts);

}  // namespace om::tessellate
