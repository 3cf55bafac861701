#pragma once
// The join of the part results of a buildings plan: every part answers the same buildings, each
// with the floors its part planned for it; the joined document holds, per building, the floors
// of all parts in plan order, every floor copied as the bytes of the part that computed it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "interior_parts/field_error.h"
#include "interior_parts/merge.h"
#include "interior_parts/plan.h"

namespace om::interior {

struct BuildingsPartResult {
  std::vector<ObjectEntry> entries;
  std::vector<ObjectEntry> buildings;
  std::vector<std::string> warnings;
  const std::vector<BuildingFloors>* plan_floors = nullptr;
};

// Two or more parts, `tier` "buildings"; the part and result counts already checked.
Result<std::string, FieldError> merge_buildings_json(const PartsPlan& plan,
                                                     std::span<const std::string_view> results);

}  // namespace om::interior
