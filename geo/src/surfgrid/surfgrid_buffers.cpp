/*
 * Turns per-sensor triangle lists and point triples into flat columns for the host.
 * flatten_cell_tris makes two passes: the first runs push_cell_tris_offset over every list to
 * check it and build the offsets, so a refusal comes before any scalar is copied; the second
 * copies the scalars into storage reserved to the checked total.
 */
#include "surfgrid/surfgrid_buffers.h"

#include <limits>
#include <utility>

#include "core/message.h"

namespace om::surfgrid {

Status<SurfgridError> push_cell_tris_offset(std::vector<std::uint32_t>& offsets, std::uint64_t& total,
                                            std::uint64_t count) {
  // A list of 18 scalars is two triangles and passes; one of 10 is refused before the running
  // total changes.
  if (count % 9 != 0) {
    return fail(SurfgridError::message_of(
        format_message("cell triangle span {0} is not a multiple of 9", {count})));
  }
  total += count;
  // The total is kept in 64 bits so the sum itself cannot wrap; only its narrowing to a 32-bit
  // offset needs this guard.
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    return fail(SurfgridError::message_of(
        format_message("cell triangle scalar count {0} exceeds 2**32-1", {total})));
  }
  offsets.push_back(static_cast<std::uint32_t>(total));
  return Ok{};
}

Result<FlatCellTris, SurfgridError> flatten_cell_tris(const std::vector<std::vector<float>>& lists) {
  FlatCellTris flat;
  flat.offsets.reserve(lists.size() + 1);
  flat.offsets.push_back(0);
  std::uint64_t total = 0;
  for (const auto& list : lists) {
    if (auto pushed = push_cell_tris_offset(flat.offsets, total, list.size()); !pushed) {
      return fail(std::move(pushed).error());
    }
  }
  // Every push passed, so total is at most 2^32 - 1 here.
  flat.scalars.reserve(total);
  for (const auto& list : lists) flat.scalars.insert(flat.scalars.end(), list.begin(), list.end());
  return flat;
}

std::vector<double> flatten_triples(const std::vector<std::array<double, 3>>& triples) {
  std::vector<double> flat;
  flat.reserve(3 * triples.size());
  for (const auto& t : triples) flat.insert(flat.end(), t.begin(), t.end());
  return flat;
}

}  // namespace om::surfgrid
