/*
 * Runs one step of the range read's index walk from the header and the index bytes fetched so far.
 * With nothing fetched, it asks only for the top levels. Otherwise it runs the shared search over
 * the fetched entries, noting each node range not served and each feature range a meeting leaf
 * selects. If any node range was missing, the step returns those needs, merged, with no features.
 * Only a complete walk returns feature ranges, sorted by offset, de-duplicated and merged.
 */
#include "fgb_ranges/search_step.h"

#include <algorithm>

#include "fgb_ranges/fgb_layout.h"

namespace om::fgb {

namespace {

// The first entry that holds the whole byte range, in the order given.
const std::uint8_t* serving_entry(std::span<const FetchedNodes> fetched, std::uint64_t offset,
                                  std::uint64_t length) {
  for (const FetchedNodes& f : fetched) {
    // An entry that starts after the wanted offset cannot hold it. The `from <= size` check keeps
    // the next subtraction from wrapping.
    if (f.offset > offset) continue;
    const std::uint64_t from = offset - f.offset;
    if (from <= f.bytes.size() && length <= f.bytes.size() - from) {
      return f.bytes.data() + from;
    }
  }
  return nullptr;
}

}  // namespace

Result<SearchStep, FgbDecodeError> fgb_search_step(std::span<const std::uint8_t> header,
                                                   const Box& bbox, std::uint64_t file_size,
                                                   std::span<const FetchedNodes> fetched,
                                                   std::uint64_t merge_gap_bytes) {
  auto parsed = fgb_parse_header(header);
  if (!parsed.ok()) return fail(std::move(parsed).error());
  const FgbHeaderFacts& h = parsed.value();
  // Without an index or without features there is nothing to walk, so the call refuses.
  if (h.index_len == 0 || h.features_count == 0) {
    return fail(FgbDecodeError(FgbErrorKind::NoIndex));
  }
  auto sized = rtree_levels(h.features_count, h.index_node_size, h.index_offset);
  if (!sized.ok()) return fail(std::move(sized).error());
  const RtreeLevels& levels = sized.value();

  SearchStep step;
  if (fetched.empty()) {
    // Level ends grow from the root down; take every level whose end still fits the bound.
    std::uint64_t e = levels.end[levels.top()];
    for (std::size_t i = levels.top(); i-- > 0;) {
      if (levels.end[i] > kFirstRequestBytes / kNodeItemSize) break;
      e = levels.end[i];
    }
    step.need.push_back({h.index_offset, kNodeItemSize * e});
    return step;
  }

  // The extra leaf's offset ends the last selected feature. The merge gap is counted in whole
  // nodes, so 262144 bytes become 6553 nodes.
  const SearchRules rules{.extra_leaf = true, .gap_nodes = merge_gap_bytes / kNodeItemSize};
  auto nodes = [&](const NodeRange& r) -> Result<const std::uint8_t*, FgbDecodeError> {
    // An unserved range yields nullptr, which sends the search to `missing` instead of failing.
    return serving_entry(fetched, h.index_offset + kNodeItemSize * r.first,
                         kNodeItemSize * (r.end - r.first));
  };
  auto missing = [&](const NodeRange& r) {
    step.need.push_back({h.index_offset + kNodeItemSize * r.first, kNodeItemSize * (r.end - r.first)});
  };
  auto leaf = [&](const std::vector<NodeItem>& items, std::size_t i) {
    const std::uint64_t start = h.features_offset + items[i].offset;
    // A feature ends where the next item of its range begins, or at the file end when no item
    // follows. An offset lower than the start gives length 0 instead of wrapping.
    const std::uint64_t end =
        i + 1 < items.size() ? h.features_offset + items[i + 1].offset : file_size;
    step.features.push_back({start, end < start ? 0 : end - start});
  };
  auto walked = search_rtree(levels, bbox, h.features_offset, rules, nodes, missing, leaf);
  if (!walked.ok()) return fail(std::move(walked).error());

  if (!step.need.empty()) {
    step.need = merge_byte_ranges(std::move(step.need), merge_gap_bytes);
    // The features seen so far come from a partial walk, so they are dropped until a step finishes
    // without needs.
    step.features.clear();
    return step;
  }
  // Merging expects ascending offsets; the stable sort keeps equal offsets in walk order so that
  // `unique` can drop equal neighbours.
  std::stable_sort(step.features.begin(), step.features.end(),
                   [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  step.features.erase(std::unique(step.features.begin(), step.features.end()), step.features.end());
  step.features = merge_byte_ranges(std::move(step.features), merge_gap_bytes);
  return step;
}

}  // namespace om::fgb
