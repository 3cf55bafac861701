/*
 * Tests packed bounding-box rows against one query rectangle and writes one output byte per row.
 * check_bbox_bytes only demands whole f64 values. bbox_meets_rows checks that again, adds the rule
 * of four values per row, and then reads each 32-byte row in place.
 */
#include "submission/bbox_rows.h"

#include <bit>
#include <cstring>

namespace om::submission {
namespace {

// load_f64 copies bytes straight into a double, which matches the little-endian row format only on
// a little-endian host.
static_assert(std::endian::native == std::endian::little, "rows are read as native f64");

inline double load_f64(const std::uint8_t* p) {
  double v;
  // memcpy reads the eight bytes at any alignment without breaking aliasing rules.
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

Status<SubmissionError> check_bbox_bytes(std::size_t byte_length) {
  if (byte_length % 8 != 0) return fail(SubmissionError::of(SubmissionErrorKind::BboxNotF64));
  return Ok{};
}

Status<SubmissionError> bbox_meets_rows(std::span<const std::uint8_t> rows,
                                        const std::array<double, 4>& query,
                                        std::span<std::uint8_t> out) {
  if (rows.size() % 8 != 0) return fail(SubmissionError::of(SubmissionErrorKind::BboxNotF64));
  // Example: 40 bytes are five whole f64 values, but not whole rows of four, so they get this
  // refusal.
  if ((rows.size() / 8) % 4 != 0) {
    return fail(SubmissionError::of(SubmissionErrorKind::BboxNotFourPerRow));
  }
  const double qw = query[0], qs = query[1], qe = query[2], qn = query[3];
  const std::size_t n = bbox_row_count(rows.size());
  const std::uint8_t* p = rows.data();
  std::uint8_t* o = out.data();
  // Bitwise and/or on comparisons, no short circuits: the pass has no branch per row. A NaN
  // member makes every comparison false, so "missing" is its own term.
  for (std::size_t i = 0; i < n; ++i, p += 32) {
    const double w = load_f64(p), s = load_f64(p + 8), e = load_f64(p + 16), nn = load_f64(p + 24);
    const bool missing = (w != w) | (s != s) | (e != e) | (nn != nn);
    // The intervals are closed, so a row that only touches the query at an edge (e == qw) still
    // meets it.
    const bool overlaps = (qw <= e) & (w <= qe) & (qs <= nn) & (s <= qn);
    o[i] = static_cast<std::uint8_t>(missing | overlaps);
  }
  return Ok{};
}

}  // namespace om::submission
