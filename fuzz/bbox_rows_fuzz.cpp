// The bbox row filter over any bytes, read from an odd offset so the rows are misaligned: the
// first 32 bytes (when there are that many) are the query. Beyond not crashing: a length that
// is not whole rows is refused by the rule it breaks, and every answer byte is the written rule
// evaluated with short-circuit logic.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "submission/bbox_rows.h"

using om::fuzz::require;
namespace sub = om::submission;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<double, 4> query = {0.0, 0.0, 1.0, 1.0};
  if (size >= 32) {
    std::memcpy(query.data(), data, 32);
    data += 32;
    size -= 32;
  }
  std::vector<std::uint8_t> shifted(size + 1);
  if (size > 0) std::memcpy(shifted.data() + 1, data, size);
  const std::span<const std::uint8_t> rows = std::span(shifted).subspan(1);

  std::vector<std::uint8_t> out(sub::bbox_row_count(size), 0xAA);
  auto done = sub::bbox_meets_rows(rows, query, out);
  if (size % 8 != 0) {
    require(!done.ok() && !sub::check_bbox_bytes(size).ok() &&
            done.error().kind == sub::SubmissionErrorKind::BboxNotF64);
    return 0;
  }
  require(sub::check_bbox_bytes(size).ok());
  if (size % 32 != 0) {
    require(!done.ok() && done.error().kind == sub::SubmissionErrorKind::BboxNotFourPerRow);
    return 0;
  }
  require(done.ok());
  for (std::size_t i = 0; i < out.size(); ++i) {
    double b[4];
    std::memcpy(b, data + 32 * i, 32);
    bool meets;
    if (std::isnan(b[0]) || std::isnan(b[1])) {
      meets = true;
    } else if (std::isnan(b[2]) || std::isnan(b[3])) {
      meets = true;
    } else {
      meets = query[0] <= b[2] && b[0] <= query[2] && query[1] <= b[3] && b[1] <= query[3];
    }
    require(out[i] == (meets ? 1 : 0));
  }
  return 0;
}
