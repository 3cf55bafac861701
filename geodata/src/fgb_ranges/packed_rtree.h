#pragma once
// The packed Hilbert R-tree of a FlatGeobuf file: level sizes and bounds in 64 bits, and the one
// breadth-first box search behind both the host's index step and the whole-file box decode.
//
// The search does not trust the index: a child offset must lie in its level and start no earlier
// than the previous child range of that level ended (less the one extra leaf), and a leaf's
// feature position must stay below 2^64. Valid indexes always pass; with the rule each node is
// read at most once per search, so a corrupt index can neither wrap a byte range nor multiply
// the ranges of a level.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <type_traits>
#include <vector>

#include "core/result.h"
#include "fgb_ranges/fgb_error.h"
#include "fgb_ranges/fgb_wire.h"

namespace om::fgb {

inline constexpr std::uint64_t kNodeItemSize = 40;

struct Box {
  double min_x, min_y, max_x, max_y;
};

// The inclusive box test of the index: touching meets, and a comparison with NaN never skips.
inline bool box_meets(const Box& query, const Box& item) {
  return !(query.min_x > item.max_x || query.min_y > item.max_y || item.min_x > query.max_x ||
           item.min_y > query.max_y);
}

struct RtreeLevels {
  std::uint64_t node_size = 0;  // at least 2
  std::uint64_t total = 0;      // nodes in all levels
  // Level 0 holds the leaves; the last level is the root. Nodes [start[i], end[i]).
  std::vector<std::uint64_t> start, end;
  std::size_t top() const { return start.size() - 1; }
};

// Level sizes for `features` > 0 leaves and `node_size` >= 2: each level ceil(previous / node
// size), until a level of one node has been added (one feature still gets a root). Refuses a
// total whose 40-byte items, placed after `index_offset`, would pass 2^64 − 1.
Result<RtreeLevels, FgbDecodeError> rtree_levels(std::uint64_t features, std::uint16_t node_size,
                                                 std::uint64_t index_offset);

struct NodeItem {
  Box box;
  std::uint64_t offset;
};
// The file's items are NodeItem's own layout (four little-endian doubles and a u64): they are
// read by plain copies.
static_assert(sizeof(NodeItem) == kNodeItemSize && std::is_trivially_copyable_v<NodeItem> &&
              std::endian::native == std::endian::little);

struct NodeRange {
  std::size_t level;
  std::uint64_t first, end;  // node indices, end exclusive
};

struct SearchRules {
  // Queue a leaf range one node longer: the extra leaf's offset closes the byte range of the
  // range's last feature.
  bool extra_leaf = false;
  // Children of one level closer than this many nodes to the previous child range share its
  // queue entry.
  std::uint64_t gap_nodes = 0;
};

// Breadth-first box search. `nodes(range)` gives the range's bytes (40 per node, read without
// alignment assumptions), nullptr when they are not at hand (the subtree is skipped: `missing`
// is called with the range), or a refusal. `leaf(items, count, index)` sees each leaf item
// meeting the box with its range's items and its place among them.
template <class Nodes, class Missing, class Leaf>
Status<FgbDecodeError> search_rtree(const RtreeLevels& levels, const Box& query,
                                    std::uint64_t features_offset, const SearchRules& rules,
                                    Nodes&& nodes, Missing&& missing, Leaf&& leaf) {
  std::deque<NodeRange> queue;
  queue.push_back({levels.top(), levels.start[levels.top()], levels.end[levels.top()]});
  // The end of the last child range queued per level, for the order rule.
  std::vector<std::uint64_t> last_end(levels.start);
  std::vector<NodeItem> items;
  while (!queue.empty()) {
    const NodeRange range = queue.front();
    queue.pop_front();
    auto bytes = nodes(range);
    if (!bytes.ok()) return fail(std::move(bytes).error());
    const std::uint8_t* p = bytes.value();
    if (p == nullptr) {
      missing(range);
      continue;
    }
    const std::size_t count = static_cast<std::size_t>(range.end - range.first);
    if (range.level == 0) {
      items.resize(count);
      std::memcpy(items.data(), p, count * kNodeItemSize);
      for (std::size_t i = 0; i < count; ++i) {
        if (items[i].offset > ~std::uint64_t{0} - features_offset) {
          return fail(FgbDecodeError(FgbErrorKind::CorruptIndex, range.first + i));
        }
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (box_meets(query, items[i].box)) leaf(items, i);
      }
      continue;
    }
    const std::size_t c = range.level - 1;
    const std::uint64_t extra = rules.extra_leaf && c == 0 ? 1 : 0;
    // Inner nodes are read in place: a merged range can span a large part of a level.
    for (std::size_t i = 0; i < count; ++i) {
      NodeItem item;
      std::memcpy(&item, p + i * kNodeItemSize, kNodeItemSize);
      if (!box_meets(query, item.box)) continue;
      const std::uint64_t o = item.offset;
      if (o < levels.start[c] || o >= levels.end[c] || o < last_end[c] - extra) {
        return fail(FgbDecodeError(FgbErrorKind::CorruptIndex, range.first + i));
      }
      const std::uint64_t room = levels.end[c] - o;
      const std::uint64_t child_end = o + std::min(room, levels.node_size + extra);
      last_end[c] = child_end;
      if (!queue.empty() && queue.back().level == c) {
        NodeRange& back = queue.back();
        if ((o >= back.end && o - back.end <= rules.gap_nodes) || o + 1 == back.end) {
          back.end = std::max(back.end, child_end);
          continue;
        }
      }
      queue.push_back({c, o, child_end});
    }
  }
  return Ok{};
}

}  // namespace om::fgb
