/*
 * Checks a cell range against a column and copies its values out as 8-byte doubles.
 */
#include "surface_render/value_slice.h"

#include <cstring>

#include "surface_render/render_error.h"

namespace om::surface_render {

Status<std::string> check_cell_slice(std::uint64_t start, std::uint64_t end, std::uint64_t count) {
  // An empty slice (start == end) is accepted, including start == end == count.
  if (end < start || end > count) {
    return fail(column_arg_refusal(ColumnArgRefusal::SliceOutside, start, end, count));
  }
  return Ok{};
}

void write_slice_f64(const WireValues& view, std::uint64_t start, std::uint64_t end,
                     std::span<std::uint8_t> out) {
  for (std::uint64_t i = start; i < end; ++i) {
    const double v = wire_values_at(view, static_cast<std::size_t>(i));
    // memcpy writes the double's bytes in the machine's own order and needs no alignment in `out`,
    // which must hold 8 × (end - start) bytes.
    std::memcpy(out.data() + 8 * (i - start), &v, 8);
  }
}

}  // namespace om::surface_render
