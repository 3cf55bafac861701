#pragma once
// The canvas of a default-strategy area run: R × C cells in the kind of the first tile placed,
// widened to f64 (never narrowed again) when a tile of another kind or divisor arrives.

#include <cstddef>
#include <cstdint>

#include "result_archive/area_result.h"
#include "surface_values/surface_values.h"

namespace om {

struct CropPlacement {
  std::uint64_t side;    // N
  std::uint64_t margin;  // ⌊(N − S) / 2⌋
  std::uint64_t step;    // S
  std::uint64_t row0;    // canvas row of the crop's first row
  std::uint64_t col0;
  std::uint64_t width;   // C
};

// n missing cells of the kind at `kind` (the SurfaceValues index: 0 f16, 1 f32, 2 i16, 3 f64);
// any other index opens an f32 canvas.
SurfaceValues missing_canvas(std::size_t kind, std::uint32_t divisor, std::size_t n);

// f16 on f16, f32 on f32, i16 on i16 of the same divisor, any numeric tile on f64.
bool tile_fits_canvas(const SurfaceValues& canvas, const AreaTile& tile);

void widen_canvas_to_f64(SurfaceValues& canvas);

// Writes the tile's centre crop; missing cells of the crop are written as missing, so a later
// crop at the same place replaces an earlier one whole (i16 validity bits cleared as well as
// set). Throws std::logic_error when the tile does not fit.
void place_crop(SurfaceValues& canvas, const AreaTile& tile, const CropPlacement& placement);

// Cells [c0, c1) of `row` become missing. c0 ≤ c1 ≤ width.
void blank_canvas_span(std::uint64_t width, SurfaceValues& canvas, std::uint64_t row,
                       std::uint64_t c0, std::uint64_t c1);

}  // namespace om
