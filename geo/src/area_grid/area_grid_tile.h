#pragma once
// One tile of an area run as the mergers read it: its value at a cell, the numeric reading of a
// categorical tile whose used labels are all numbers, and the list a directional run holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result_archive/area_result.h"

namespace om {

struct HeldTile {
  std::uint64_t row;
  std::uint64_t col;
  AreaTile tile;
};

// Cell i as f64: halves and floats widened exactly, an i16 cell as value ÷ divisor, NaN for a
// missing cell and for categorical and empty tiles. i must be below the tile's cell count.
double area_tile_value_at(const AreaTile& tile, std::size_t i);

// Cells pointing past the label list or at an empty label lose their index. No used label: an
// empty tile; every used label a number: an f32 tile; otherwise a categorical tile keeping the
// full label list.
AreaTile categorical_tile_from_frame(std::vector<std::optional<std::uint32_t>> cells,
                                     std::vector<std::string> labels);

// A label's number: Unicode white space trimmed, empty reads 0.0, NaN when it does not read.
double label_number(const std::string& label);

void hold_tile(std::vector<HeldTile>& held, HeldTile tile);

}  // namespace om
