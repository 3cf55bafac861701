/*
 * Opens a FlatGeobuf header from file bytes and sizes the packed R-tree after it. read_header
 * checks the magic, the length bound and the table in that order, and each cut-off read is
 * FillBuffer. The other two functions take its features count, node size and prefix length and
 * give the index byte length, which comes right after the prefix.
 */
#include "fgb_ranges/fgb_header.h"

#include "fgb_ranges/packed_rtree.h"

namespace om::fgb {

Result<OpenedHeader, FgbDecodeError> read_header(std::span<const std::uint8_t> file,
                                                 AlignedScratch& scratch) {
  // The magic is checked before the length is read, so a wrong signature in a file of 8 to 11
  // bytes is MissingMagic, not FillBuffer.
  if (file.size() < kMagicSize) return fail(FgbDecodeError(FgbErrorKind::FillBuffer));
  if (!magic_matches(file.first(kMagicSize))) {
    return fail(FgbDecodeError(FgbErrorKind::MissingMagic));
  }
  if (file.size() < kLengthEnd) return fail(FgbDecodeError(FgbErrorKind::FillBuffer));
  OpenedHeader out;
  out.header_len = read_u32_le(file.data() + kMagicSize);
  if (out.header_len < kMinHeaderLen || out.header_len > kMaxHeaderLen) {
    return fail(FgbDecodeError(FgbErrorKind::IllegalHeaderSize, out.header_len));
  }
  // For example, a header length of 1000 puts the prefix end, which is also the index start, at
  // byte 1012.
  out.prefix_len = kLengthEnd + out.header_len;
  if (file.size() < out.prefix_len) return fail(FgbDecodeError(FgbErrorKind::FillBuffer));
  // The span starts at the length field so the table is verified as size-prefixed; out.table
  // points into scratch, which must outlive it.
  auto table = verify_header(file.subspan(kMagicSize, out.prefix_len - kMagicSize), scratch);
  if (!table.ok()) return fail(std::move(table).error());
  out.table = table.value();
  out.features_count = out.table->features_count();
  out.index_node_size = out.table->index_node_size();
  return out;
}

Result<std::uint64_t, FgbDecodeError> packed_index_len(std::uint64_t features_count,
                                                       std::uint16_t node_size,
                                                       std::uint64_t index_offset) {
  // Node sizes 0 and 1 both mean no index here and give length 0, not an error.
  if (features_count == 0 || node_size < 2) return std::uint64_t{0};
  auto levels = rtree_levels(features_count, node_size, index_offset);
  if (!levels.ok()) return fail(std::move(levels).error());
  // total counts nodes across all levels; each node takes kNodeItemSize bytes.
  return levels.value().total * kNodeItemSize;
}

Result<std::uint64_t, FgbDecodeError> skipped_index_len(const OpenedHeader& header) {
  // Refused here because packed_index_len alone would treat node size 1 as having no index.
  if (header.features_count > 0 && header.index_node_size == 1) {
    return fail(FgbDecodeError(FgbErrorKind::NodeSizeOne));
  }
  return packed_index_len(header.features_count, header.index_node_size, header.prefix_len);
}

}  // namespace om::fgb
