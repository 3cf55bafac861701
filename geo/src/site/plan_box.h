#pragma once
// The plan bounds of one packed entity: buildings and context are judged by the same box in the
// assignment and in the terrain's solids bounds.

#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "terrain/tile_terrain.h"

namespace om::site {

// Nothing for a range that is empty or not whole x, y, z triples. A NaN anywhere on an axis makes
// both bounds of that axis NaN; among equal values the first one stays.
inline std::optional<terrain::PlanBox> entity_plan_box(std::span<const double> range) {
  if (range.empty() || range.size() % 3 != 0) return std::nullopt;
  terrain::PlanBox box{range[0], range[1], range[0], range[1]};
  bool nan_x = false, nan_y = false;
  for (std::size_t i = 0; i < range.size(); i += 3) {
    const double x = range[i], y = range[i + 1];
    nan_x |= std::isnan(x);
    nan_y |= std::isnan(y);
    if (x < box.min_x) box.min_x = x;
    if (x > box.max_x) box.max_x = x;
    if (y < box.min_y) box.min_y = y;
    if (y > box.max_y) box.max_y = y;
  }
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (nan_x) box.min_x = box.max_x = nan;
  if (nan_y) box.min_y = box.max_y = nan;
  return box;
}

}  // namespace om::site
