/*
 * Answers the range read's layout probe and header parse from a file's leading bytes.
 * fgb_read_layout checks the first 12 bytes itself and returns a partial layout until the whole
 * declared header is present. Once it is, it reads the header through read_header and fills in the
 * index size and features offset. fgb_parse_header reuses that result and turns a partial layout
 * into HeaderTruncated.
 */
#include "fgb_ranges/fgb_layout.h"

#include "fgb_ranges/fgb_header.h"
#include "fgb_ranges/fgb_wire.h"

namespace om::fgb {

Result<FgbLayout, FgbDecodeError> fgb_read_layout(std::span<const std::uint8_t> prefix) {
  // Unlike read_header, a short prefix here is ShortPrefix with the size given, and a bad
  // signature is NotFlatGeobuf.
  if (prefix.size() < kLengthEnd) {
    return fail(FgbDecodeError(FgbErrorKind::ShortPrefix, prefix.size()));
  }
  if (!magic_matches(prefix.first(kMagicSize))) {
    return fail(FgbDecodeError(FgbErrorKind::NotFlatGeobuf));
  }
  FgbLayout layout;
  layout.header_len = read_u32_le(prefix.data() + kMagicSize);
  layout.required_prefix_len = kLengthEnd + layout.header_len;
  // The optional fields stay empty, which tells the host to fetch required_prefix_len bytes and
  // call again.
  if (prefix.size() < layout.required_prefix_len) return layout;
  AlignedScratch scratch;
  auto header = read_header(prefix.first(layout.required_prefix_len), scratch);
  if (!header.ok()) return fail(std::move(header).error());
  const OpenedHeader& h = header.value();
  // A node size of 1 is not refused here, unlike skipped_index_len; it gives index length 0.
  auto index_len = packed_index_len(h.features_count, h.index_node_size, h.prefix_len);
  if (!index_len.ok()) return fail(std::move(index_len).error());
  layout.index_len = index_len.value();
  layout.features_offset = layout.required_prefix_len + index_len.value();
  layout.features_count = h.features_count;
  layout.index_node_size = h.index_node_size;
  return layout;
}

Result<FgbHeaderFacts, FgbDecodeError> fgb_parse_header(std::span<const std::uint8_t> header) {
  auto layout = fgb_read_layout(header);
  if (!layout.ok()) return fail(std::move(layout).error());
  const FgbLayout& l = layout.value();
  // index_len is empty only when the bytes stopped short of the header, so the refusal reports
  // bytes needed against bytes given.
  if (!l.index_len) {
    return fail(FgbDecodeError(FgbErrorKind::HeaderTruncated, l.required_prefix_len,
                               header.size()));
  }
  return FgbHeaderFacts{l.required_prefix_len, *l.index_len, *l.features_offset,
                        *l.features_count, *l.index_node_size};
}

}  // namespace om::fgb
