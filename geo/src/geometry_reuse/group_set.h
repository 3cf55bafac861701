#pragma once
// Sets of geometry groups as bit masks over the registry rows (bit i: GEOMETRY_GROUPS[i]), so
// equality, the missing and the extra groups are single operations. Names are listed in
// ascending byte order through a permutation derived from the table, never a second list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "binary_geometry/geometry_groups.h"

namespace om::geometry_reuse {

using GroupMask = std::uint8_t;
inline constexpr std::size_t kGroupCount = GEOMETRY_GROUPS.size();
static_assert(kGroupCount <= 8, "a group mask holds one bit per registry row");

constexpr GroupMask group_bit(std::size_t index) { return static_cast<GroupMask>(1u << index); }

// Registry membership of a name: byte for byte, no folding or trimming.
constexpr bool geometry_group_by_name(std::string_view name) {
  return find_geometry_group(name) != nullptr;
}

// The registry row of a name, or null.
constexpr const GeometryGroup* reuse_group_index(std::string_view name) {
  return find_geometry_group(name);
}

// The groups a submission may reference or upload.
inline constexpr GroupMask kEligibleMask = [] {
  GroupMask m = 0;
  for (const GeometryGroup& g : GEOMETRY_GROUPS) {
    if (reuse_eligible(g)) m = static_cast<GroupMask>(m | group_bit(geometry_group_index(g)));
  }
  return m;
}();

// Row positions in ascending byte order of their names.
inline constexpr std::array<std::uint8_t, kGroupCount> kNameOrder = [] {
  std::array<std::uint8_t, kGroupCount> order{};
  for (std::size_t i = 0; i < kGroupCount; ++i) order[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 1; i < kGroupCount; ++i) {
    for (std::size_t j = i; j > 0 && GEOMETRY_GROUPS[order[j]].name < GEOMETRY_GROUPS[order[j - 1]].name; --j) {
      const std::uint8_t t = order[j];
      order[j] = order[j - 1];
      order[j - 1] = t;
    }
  }
  return order;
}();
static_assert(GEOMETRY_GROUPS[kNameOrder[0]].name == "context-geometry" &&
              GEOMETRY_GROUPS[kNameOrder[kGroupCount - 1]].name == "vegetation-instances");

// Calls fn(row) for every row in the mask, in ascending byte order of the names.
template <class Fn>
void for_each_in_name_order(GroupMask mask, Fn&& fn) {
  for (const std::uint8_t row : kNameOrder) {
    if (mask & group_bit(row)) fn(static_cast<std::size_t>(row));
  }
}

// The mask's names as `["a", "b"]`: quoted, comma and space between, `[]` when empty.
std::string group_list_text(GroupMask mask);

}  // namespace om::geometry_reuse
