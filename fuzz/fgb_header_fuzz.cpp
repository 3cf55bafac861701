// The layout probe on arbitrary first bytes of a file. Invariants: a short prefix answers the
// lengths only; a complete header answers all six numbers, consistently with the strict form,
// and every prefix at least as long gives the same answer.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fgb_ranges/fgb_layout.h"
#include "fuzz_check.h"

using namespace om;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto layout = fgb::fgb_read_layout(bytes);
  auto strict = fgb::fgb_parse_header(bytes);
  if (!layout.ok()) {
    fuzz::require(!strict.ok());
    return 0;
  }
  const fgb::FgbLayout& l = layout.value();
  fuzz::require(l.required_prefix_len == 12 + l.header_len);
  if (!l.index_len) {
    fuzz::require(size < l.required_prefix_len && !strict.ok());
    return 0;
  }
  fuzz::require(strict.ok());
  const fgb::FgbHeaderFacts& h = strict.value();
  fuzz::require(h.features_offset == l.required_prefix_len + *l.index_len);
  fuzz::require(h.index_len % 40 == 0);
  fuzz::require((h.index_len == 0) == (h.features_count == 0 || h.index_node_size < 2));
  auto exact = fgb::fgb_read_layout(bytes.first(static_cast<std::size_t>(l.required_prefix_len)));
  fuzz::require(exact.ok() && exact.value().features_offset == l.features_offset);
  return 0;
}
