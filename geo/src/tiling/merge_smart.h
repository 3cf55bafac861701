#pragma once
// The reliability of a tile's cells for one wind direction, the sharp merge that keeps in every
// cell the most reliable tile's value, and the city-block distance to the nearest gap that the
// blend uses to stay sharp near missing data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "tiling/grid.h"
#include "tiling/tile_grid_error.h"

namespace om::tiling {

// The constants every caller passes: fetch scale K, centre fraction f, taper radius ρ and width τ.
struct WeightParams {
  double fetch_scale;
  double centre_fraction;
  double taper_radius;
  double taper_width;
};
inline constexpr WeightParams kWindWeights{96.0, 0.3, 240.0, 24.0};

// N × N weights in [0, 1], indexed like a tile's values. θ is the bearing the wind comes from
// (0 north, 90 east); in index units its unit vector is (+cos θ rows, +sin θ columns). A cell's
// weight rises with its distance to the upwind tile edge along the wind (logistic, centred at a
// fetch of f·N) and tapers linearly to 0 between ρ − τ and ρ cells from the tile centre. A
// non-finite θ gives every cell a fetch of 0.
std::vector<double> reliability_weight_field(std::uint64_t n, double theta_deg,
                                             const WeightParams& params);

// The canvas (R × C, row-major) in which every cell holds the value of the covering tile with
// the strictly highest weight there, ties going to the first tile in (row, col) order, then input
// order. Non-finite values never win; a cell no finite value covers is NaN. The only refusals are
// a footprint too large to number or to allocate.
Result<std::vector<double>, TileGridError> merge_directional_argmax(
    std::span<const GridTile> tiles, std::uint64_t num_rows, std::uint64_t num_cols,
    std::uint64_t n, std::uint64_t s, double theta_deg);

// The exact city-block distance of every cell to the nearest cell whose mask byte is 0, or
// rows + cols + 1 where there is none. `mask` and `out` hold rows × cols cells.
void mask_distance_transform(std::span<const std::uint8_t> mask, std::size_t rows,
                             std::size_t cols, std::span<double> out);

}  // namespace om::tiling
