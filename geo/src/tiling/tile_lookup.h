#pragma once
// The grid index of a tile list: which listed tiles, widened by a margin, can meet a query box.
// Answers are a superset of the exact set (one tile wider each way), ordered by row then column,
// each position once; every caller applies its own exact test.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "flat_table/growth_safe_table.h"
#include "tiling/tile_refs.h"

namespace om::tiling {

class TileLookup {
 public:
  // Reads only the cells; where a cell is listed twice the later position wins.
  TileLookup(std::span<const GridCell> cells, double inference_size_m, double step_m,
             double margin_m);
  TileLookup(const std::vector<Tile>& tiles, double inference_size_m, double step_m,
             double margin_m);

  // Positions of the listed tiles whose widened boxes can meet [min_x, max_x] × [min_y, max_y]
  // (metres in the area frame), appended to `out` after clearing it.
  void tiles_meeting(double min_x, double max_x, double min_y, double max_y,
                     std::vector<std::uint64_t>& out) const;
  std::vector<std::uint64_t> tiles_meeting(double min_x, double max_x, double min_y,
                                           double max_y) const;

 private:
  void insert(std::uint64_t row, std::uint64_t col, std::uint64_t position);

  flat_table::Map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> index_;
  double step_m_;
  double sw_offset_m_;
  double inference_size_m_;
  double margin_m_;
  std::uint64_t max_row_ = 0;
  std::uint64_t max_col_ = 0;
};

}  // namespace om::tiling
