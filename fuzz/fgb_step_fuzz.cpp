// One packed R-tree step on arbitrary bytes: the first two bytes split the input into the header
// and one fetched body (placed at the index offset, or at a byte-chosen offset), the third picks
// the box and the fourth the gap budget. Invariants: no read outside the fetched bytes, and the
// answer's ranges are ascending and further apart than the gap budget.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "fgb_ranges/fgb_layout.h"
#include "fgb_ranges/search_step.h"
#include "fuzz_check.h"

using namespace om;

namespace {

void check_ranges(const std::vector<fgb::ByteRange>& ranges, std::uint64_t gap) {
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const fgb::ByteRange& a = ranges[i - 1];
    fuzz::require(ranges[i].offset > a.offset);
    fuzz::require(ranges[i].offset - a.offset > a.length);
    fuzz::require(ranges[i].offset - a.offset - a.length > gap);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t split = std::size_t{data[0]} | std::size_t{data[1]} << 8;
  const std::uint8_t box_pick = data[2];
  const std::uint64_t gap = std::uint64_t{data[3]} * 40;
  data += 4;
  size -= 4;
  const std::size_t h = split < size ? split : size;
  const std::span<const std::uint8_t> header(data, h);
  const std::span<const std::uint8_t> body(data + h, size - h);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const fgb::Box boxes[] = {{-1e300, -1e300, 1e300, 1e300}, {0, 0, 1, 1}, {nan, nan, nan, nan},
                            {5, 5, -5, -5}};
  const fgb::Box& box = boxes[box_pick % 4];
  auto facts = fgb::fgb_parse_header(header);
  const std::uint64_t at = facts.ok() && (box_pick & 4) == 0 ? facts.value().index_offset
                                                             : std::uint64_t{box_pick} * 8;
  const fgb::FetchedNodes fetched[] = {{at, body}};
  for (std::size_t n = 0; n < 2; ++n) {
    auto step = fgb::fgb_search_step(header, box, 1 << 20, std::span(fetched, n), gap);
    if (!step.ok()) continue;
    fuzz::require(step.value().need.empty() || step.value().features.empty());
    check_ranges(step.value().need, n == 0 ? std::numeric_limits<std::uint64_t>::max() : gap);
    check_ranges(step.value().features, gap);
  }
  return 0;
}
