/*
 * Renders a group mask as a bracketed list of quoted registry names in name order, for verdict
 * reason texts.
 */
#include "geometry_reuse/group_set.h"

namespace om::geometry_reuse {

std::string group_list_text(GroupMask mask) {
  std::string out = "[";
  bool first = true;
  for_each_in_name_order(mask, [&](std::size_t row) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += GEOMETRY_GROUPS[row].name;
    out += '"';
  });
  out += ']';
  return out;
}

}  // namespace om::geometry_reuse
