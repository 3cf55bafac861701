#pragma once
// The cut pass: soil and vegetation lose the ground that water or the surface of a motor road
// covers. Cutter polygons are oriented first (outline counter-clockwise, holes clockwise) and
// unioned under the non-zero rule, so the cutter is the ground under any of them whatever a
// source's winding; the union is a cascade over spatially sorted groups of eight.

#include <span>
#include <string_view>
#include <vector>

#include "ground/ground_materials.h"
#include "polygon/clip_polygons.h"

namespace om::ground {

// Lower-cased highway classes whose road surfaces cut.
bool is_motor_highway(std::string_view lowered);

// The union of `polygons` (oriented first), as groups of eight in Morton order of their box
// centres, then groups of eight of those results, until one set is left.
std::vector<polygon::Polygon> cascade_union(std::vector<polygon::Polygon> polygons);

void cut_ground_layers(GroundMaterialLayers& layers);

}  // namespace om::ground
