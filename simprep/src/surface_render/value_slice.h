#pragma once
// Physical values of a slice of a wire value column, as little-endian f64.

#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"
#include "surface_values/surface_values.h"

namespace om::surface_render {

// "cells {start}:{end} are not in a column of {count} cells" unless start <= end <= count.
Status<std::string> check_cell_slice(std::uint64_t start, std::uint64_t end, std::uint64_t count);

// Cells [start, end) of the view, in order, into `out` (8 bytes a cell, any alignment).
void write_slice_f64(const WireValues& view, std::uint64_t start, std::uint64_t end,
                     std::span<std::uint8_t> out);

}  // namespace om::surface_render
