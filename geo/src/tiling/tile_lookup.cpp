/*
 * Indexes a tile list by (row, col) and answers which listed tiles can meet a box in metres. Tile
 * col covers x from sw_offset + col·step to that plus the inference size, widened by the margin on
 * both sides; rows work the same way on y. axis_range turns the query box into an inclusive index
 * range per axis, widened by one cell each way and clamped to the largest listed row or column.
 * tiles_meeting then probes each cell of that range, or scans the index when the range holds more
 * cells than are listed, and both paths give row-then-column order.
 */
#include "tiling/tile_lookup.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace om::tiling {
namespace {

// Quotients are bounded before the int64 conversion, so huge or infinite ones stay representable
// and the ±1 cannot overflow.
constexpr double kIndexClamp = 1e18;

struct IndexRange {
  std::uint64_t lo;
  std::uint64_t hi;
};

// The cells [a - 1, b + 1] along one axis, clamped to the listed ones; nothing when empty.
std::optional<IndexRange> axis_range(double lo_quotient, double hi_quotient, std::uint64_t max) {
  // A NaN quotient, for instance from a zero step, yields no range.
  const double a = std::floor(lo_quotient), b = std::ceil(hi_quotient);
  if (std::isnan(a) || std::isnan(b)) return std::nullopt;
  const auto ia = static_cast<std::int64_t>(std::clamp(a, -kIndexClamp, kIndexClamp));
  const auto ib = static_cast<std::int64_t>(std::clamp(b, -kIndexClamp, kIndexClamp));
  // Example: quotients 2.3 and 4.1 give a = 2 and b = 5, so the range is [1, 6], clamped to [1, 3]
  // if the largest listed index is 3; a negative high end means the box lies wholly before cell 0.
  const std::int64_t hi_signed = ib + 1;
  if (hi_signed < 0) return std::nullopt;
  const std::uint64_t hi = std::min(static_cast<std::uint64_t>(hi_signed), max);
  const std::int64_t lo_signed = ia - 1;
  // A low end above the clamped high end means the box lies past the last listed cell.
  if (lo_signed > 0 && static_cast<std::uint64_t>(lo_signed) > hi) return std::nullopt;
  return IndexRange{lo_signed < 0 ? 0 : static_cast<std::uint64_t>(lo_signed), hi};
}

}  // namespace

// sw_offset is where a tile's inference square starts relative to its step cell, centring the
// square on the cell: step 256 and size 512 give 128 − 256 = −128.
TileLookup::TileLookup(std::span<const GridCell> cells, double inference_size_m, double step_m,
                       double margin_m)
    : step_m_(step_m),
      sw_offset_m_(step_m / 2 - inference_size_m / 2),
      inference_size_m_(inference_size_m),
      margin_m_(margin_m) {
  index_.reserve(cells.size());
  // max_row_ and max_col_ start at 0, so an empty list clamps ranges to cell 0 and the lookups
  // find nothing.
  for (std::size_t p = 0; p < cells.size(); ++p) insert(cells[p].row, cells[p].col, p);
}

TileLookup::TileLookup(const std::vector<Tile>& tiles, double inference_size_m, double step_m,
                       double margin_m)
    : TileLookup(grid_cells(tiles), inference_size_m, step_m, margin_m) {}

void TileLookup::insert(std::uint64_t row, std::uint64_t col, std::uint64_t position) {
  index_.insert_or_assign(std::pair{row, col}, position);
  max_row_ = std::max(max_row_, row);
  max_col_ = std::max(max_col_, col);
}

void TileLookup::tiles_meeting(double min_x, double max_x, double min_y, double max_y,
                               std::vector<std::uint64_t>& out) const {
  out.clear();
  // With x0 = sw_offset + col·step, the widened tile [x0 − margin, x0 + size + margin] meets
  // [min_x, max_x] exactly when col lies between these two quotients.
  const auto cols = axis_range((min_x - inference_size_m_ - margin_m_ - sw_offset_m_) / step_m_,
                               (max_x + margin_m_ - sw_offset_m_) / step_m_, max_col_);
  if (!cols) return;
  const auto rows = axis_range((min_y - inference_size_m_ - margin_m_ - sw_offset_m_) / step_m_,
                               (max_y + margin_m_ - sw_offset_m_) / step_m_, max_row_);
  if (!rows) return;
  using u128 = unsigned __int128;
  // The product is computed in 128 bits, so two axis spans of up to 2^64 each cannot wrap.
  const u128 cells = (u128{rows->hi} - rows->lo + 1) * (u128{cols->hi} - cols->lo + 1);
  if (cells > index_.size()) {
    // A range wider than the list: walk the list instead, then restore the grid order.
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>> hits;
    for (const auto& [cell, position] : index_) {
      if (cell.first >= rows->lo && cell.first <= rows->hi && cell.second >= cols->lo &&
          cell.second <= cols->hi) {
        hits.emplace_back(cell, position);
      }
    }
    // Pairs compare row first, then column, so sorting restores the order that the probing path
    // gives.
    std::sort(hits.begin(), hits.end());
    for (const auto& hit : hits) out.push_back(hit.second);
    return;
  }
  // The loops break on reaching hi instead of testing r <= hi, so a bound at the largest uint64
  // value cannot wrap the counter.
  for (std::uint64_t r = rows->lo;; ++r) {
    for (std::uint64_t c = cols->lo;; ++c) {
      const auto it = index_.find(std::pair{r, c});
      if (it != index_.end()) out.push_back(it->second);
      if (c == cols->hi) break;
    }
    if (r == rows->hi) break;
  }
}

std::vector<std::uint64_t> TileLookup::tiles_meeting(double min_x, double max_x, double min_y,
                                                     double max_y) const {
  std::vector<std::uint64_t> out;
  tiles_meeting(min_x, max_x, min_y, max_y, out);
  return out;
}

}  // namespace om::tiling
