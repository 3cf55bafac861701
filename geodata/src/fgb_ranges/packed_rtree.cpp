/*
 * Computes each packed R-tree level's node count and its node index range, leaves first, from the
 * feature count and node size, and refuses any node total that overflows 64 bits as a count or as
 * a byte offset past `index_offset`.
 */
#include "fgb_ranges/packed_rtree.h"

#include <algorithm>

namespace om::fgb {

Result<RtreeLevels, FgbDecodeError> rtree_levels(std::uint64_t features, std::uint16_t node_size,
                                                 std::uint64_t index_offset) {
  const FgbDecodeError overflow(FgbErrorKind::IndexOverflow, features, node_size);
  RtreeLevels levels;
  // A node size below 2 would never shrink a level, so the loop below could not reach one node.
  levels.node_size = std::max<std::uint64_t>(node_size, 2);
  std::vector<std::uint64_t> sizes{features};
  std::uint64_t total = features;
  for (std::uint64_t n = features;;) {
    // Ceiling division. For example, 10 features with node size 4 give levels of 10, 3 and 1, for
    // a total of 14.
    n = n / levels.node_size + (n % levels.node_size != 0);
    sizes.push_back(n);
    if (total > ~std::uint64_t{0} - n) return fail(overflow);
    total += n;
    if (n == 1) break;
  }
  const std::uint64_t max_nodes = (~std::uint64_t{0} - index_offset) / kNodeItemSize;
  if (total > max_nodes) return fail(overflow);
  levels.total = total;
  levels.start.resize(sizes.size());
  levels.end.resize(sizes.size());
  // Ranges are handed out from the total downwards, so the root gets the lowest indices. For sizes
  // {10,3,1}, the leaves get [4,14), the middle level [1,4) and the root [0,1).
  std::uint64_t end = total;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    levels.end[i] = end;
    levels.start[i] = end - sizes[i];
    end = levels.start[i];
  }
  return levels;
}

}  // namespace om::fgb
