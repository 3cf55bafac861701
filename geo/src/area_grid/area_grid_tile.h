#pragma once
// One tile of an area run as the mergers read it: its value at a cell, the numeric reading of a
// categorical tile whose used labels are all numbers, and the list a directional run holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "result_archive/area_result.h"

namespace om {

// A decoded tile with the shape its document declares.
struct DecodedAreaTile {
  AreaTile tile;
  std::uint64_t rows;
  std::uint64_t cols;
};

// One tile archive → its tile, or the reason the tile is unusable. Never throws for bad input:
// every archive, frame or grid refusal becomes the reason text. Frames are read under fixed
// bounds (256 MiB, 2^24 + 1 elements per section, 4 MiB of metadata, 64 sections, depth 32).
// Cells beyond a value section shorter than the shape are missing.
Result<DecodedAreaTile, std::string> decode_area_tile(std::span<const std::uint8_t> archive);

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
