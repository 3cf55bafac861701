/*
 * Decodes a FlatGeobuf file held in memory into a JSON array of features. A RangeStream with no
 * blank and no tail is the plain file stream for both paths. Without a box, the reader skips
 * header and index and collects every feature in order. With a box, the packed R-tree is searched
 * in the file's own bytes. The reader then jumps to each selected feature's offset and decodes it
 * alone.
 */
#include "fgb_ranges/whole_file.h"

#include <vector>

#include "fgb_ranges/collect_features.h"
#include "fgb_ranges/fgb_header.h"
#include "fgb_ranges/range_stream.h"

namespace om::fgb {

namespace {

// Feature positions the index selects for the box, ascending.
Result<std::vector<std::uint64_t>, FgbDecodeError> select_features(
    std::span<const std::uint8_t> file, const OpenedHeader& h, std::uint64_t index_len,
    const Box& box) {
  // Node size 0 marks a file written without an index.
  if (h.index_node_size == 0 || h.features_count == 0) {
    return fail(FgbDecodeError(FgbErrorKind::IndexMissing));
  }
  // Node size 1 is refused here because `rtree_levels` would silently raise it to 2.
  if (h.index_node_size == 1) return fail(FgbDecodeError(FgbErrorKind::NodeSizeOne));
  // The index starts right after the header, so node i sits at `prefix_len + 40 * i`.
  auto sized = rtree_levels(h.features_count, h.index_node_size, h.prefix_len);
  if (!sized.ok()) return fail(std::move(sized).error());
  const std::uint64_t features_offset = h.prefix_len + index_len;
  std::vector<std::uint64_t> selected;
  auto nodes = [&](const NodeRange& r) -> Result<const std::uint8_t*, FgbDecodeError> {
    const std::uint64_t at = h.prefix_len + kNodeItemSize * r.first;
    const std::uint64_t length = kNodeItemSize * (r.end - r.first);
    // The check compares without adding `at` and `length`, so it cannot overflow. A truncated
    // index refuses with FillBuffer instead of reading past the span.
    if (at > file.size() || length > file.size() - at) {
      return fail(FgbDecodeError(FgbErrorKind::FillBuffer));
    }
    return file.data() + at;
  };
  // Every range is either served from `file` or refused above, so there is nothing for `missing`
  // to record.
  auto missing = [](const NodeRange&) {};
  // Default rules apply: no extra leaf and no merging. Each meeting leaf gives one absolute
  // position, because item offsets count from the features section.
  auto leaf = [&](const std::vector<NodeItem>& items, std::size_t i) {
    selected.push_back(features_offset + items[i].offset);
  };
  auto walked = search_rtree(sized.value(), box, features_offset, SearchRules{}, nodes, missing,
                             leaf);
  if (!walked.ok()) return fail(std::move(walked).error());
  return selected;
}

}  // namespace

Result<std::string, FgbDecodeError> decode_features_bbox(std::span<const std::uint8_t> file,
                                                         const std::optional<Box>& bbox) {
  AlignedScratch header_scratch;
  auto opened = read_header(file, header_scratch);
  if (!opened.ok()) return fail(std::move(opened).error());
  const OpenedHeader& h = opened.value();
  auto converter = FeatureConverter::of_header(*h.table);
  if (!converter.ok()) return fail(std::move(converter).error());
  RangeStream stream(file, 0, {});
  FeatureReader reader(stream, converter.value());
  // The output is a bare array, not a FeatureCollection.
  std::string out = "[";
  auto keep_all = [](const Envelope&) { return true; };

  if (!bbox) {
    // Decimal text of the coordinates runs about twice their bytes; growing a text this size
    // by doubling would copy it and fault its pages in again.
    out.reserve(2 * file.size() + 64);
    auto index_len = skipped_index_len(h);
    if (!index_len.ok()) return fail(std::move(index_len).error());
    stream.skip(h.prefix_len);
    stream.skip(index_len.value());
    // `keep_all` admits every envelope, so all `features_count` features are written.
    auto done = fgb_collect_features(reader, h.features_count, out, keep_all);
    if (!done.ok()) return fail(std::move(done).error());
  } else {
    auto index_len = skipped_index_len(h);
    if (!index_len.ok()) return fail(std::move(index_len).error());
    // Only the index boxes decide here; no decoded envelope is tested afterwards.
    auto selected = select_features(file, h, index_len.value(), *bbox);
    if (!selected.ok()) return fail(std::move(selected).error());
    bool first = true;
    for (const std::uint64_t at : selected.value()) {
      // A comma goes before every feature but the first.
      if (!first) out += ',';
      first = false;
      // `seek_to` takes absolute positions, so the selection's order is the output order.
      stream.seek_to(at);
      auto next = reader.next(out);
      if (!next.ok()) return fail(std::move(next).error());
      // A selected position with no feature to read counts as a short file.
      if (!next.value()) return fail(FgbDecodeError(FgbErrorKind::FillBuffer));
    }
  }
  out += ']';
  return out;
}

}  // namespace om::fgb
