#pragma once
// Which bounding-box rows meet a query rectangle. Rows are little-endian f64 (west, south, east,
// north); a NaN member marks a missing bound, and such a row meets every rectangle. Intervals
// are closed and nothing wraps at ±180°: a row whose west lies east of its east is judged by the
// same four comparisons. (The tile context test is strict and fails on NaN: a different rule.)

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result.h"
#include "submission/submission_error.h"

namespace om::submission {

// The byte rule, judged while the host's object is at hand: whole f64 values.
Status<SubmissionError> check_bbox_bytes(std::size_t byte_length);

// Rows of a byte length that passed check_bbox_bytes; refused unless the values come in fours.
// The number of bytes `out` must hold: one per row.
constexpr std::size_t bbox_row_count(std::size_t byte_length) { return byte_length / 32; }

// Writes 1 (meets) or 0 for each row into `out` (bbox_row_count bytes). `rows` is read in place
// and need not be aligned.
Status<SubmissionError> bbox_meets_rows(std::span<const std::uint8_t> rows,
                                        const std::array<double, 4>& query,
                                        std::span<std::uint8_t> out);

}  // namespace om::submission
