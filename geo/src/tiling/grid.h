#pragma once
// The grid tile wire and the centre-crop merge. A run's tiles are squares of N cells placed every
// S cells; the canvas of a num_rows × num_cols tile grid is R = num_rows·S by C = num_cols·S
// cells, and tile (r, c)'s central S × S crop (margin m = ⌊(N − S) / 2⌋) lands on canvas rows
// r·S …, columns c·S …, so the crops tile the canvas exactly. Row 0 is the southern row.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "errors/wire_error.h"
#include "json/json_document.h"
#include "tiling/tile_grid_error.h"

namespace om::tiling {

// Canvases, footprints and windows of 2^60 cells or more are refused before anything is
// allocated: their byte counts would no longer fit a signed 64-bit size.
inline constexpr std::uint64_t kMaxGridCells = std::uint64_t{1} << 60;

// One decoded tile. Its N × N values are kept as the binary32 values of the wire (row-major,
// NaN for a missing cell); every merge reads them widened exactly to f64.
struct GridTile {
  std::uint64_t row;
  std::uint64_t col;
  std::vector<float> values;

  double value(std::size_t i) const { return static_cast<double>(values[i]); }
};

struct GridSize {
  std::uint64_t rows;
  std::uint64_t cols;
  std::size_t cells;
};

// R = num_rows·S by C = num_cols·S, each product and R·C checked: an overflow or kMaxGridCells
// cells or more is SizeOverflow.
Result<GridSize, TileGridError> canvas_size(std::uint64_t num_rows, std::uint64_t num_cols,
                                            std::uint64_t s);
// The footprint grid of a canvas, R + N − S by C + N − S, checked the same way.
Result<GridSize, TileGridError> footprint_size(const GridSize& canvas, std::uint64_t n,
                                               std::uint64_t s);
// `cells` copies of `fill`, or AllocationFailed.
Result<std::vector<double>, TileGridError> allocate_cells(std::size_t cells, double fill);

// The tiles of a JSON array of grid tile records, in input order. Each element is judged on its
// keys, then its shape (rows = cols = N), then its position, and only then its data.
Result<std::vector<GridTile>, TileGridError> read_grid_tiles(json::Value array,
                                                             std::uint64_t num_rows,
                                                             std::uint64_t num_cols,
                                                             std::uint64_t n);

// The rows × cols binary32 values of a `data_bin` text. The base64 is checked in full before its
// length is judged; a value count that differs from rows × cols (or a product that does not fit
// 64 bits, reported as 2^64 − 1) is a PayloadLength error.
Result<std::vector<float>, WireError> decode_grid_bin(std::string_view text, std::uint64_t rows,
                                                      std::uint64_t cols);

// The `data_bin` text of the values, each narrowed to binary32 (round to nearest even).
std::string encode_grid_bin(std::span<const double> values);

// The grid record {"rows":R,"cols":C,"data_bin":"…"} as compact JSON, written in one pass.
Result<std::string, TileGridError> grid_record_json(std::uint64_t rows, std::uint64_t cols,
                                                    std::span<const double> values);

// Every tile's centre crop placed on the canvas in input order; a later tile overwrites an
// earlier one wherever its value is not NaN. An empty tile grid is EmptyGrid.
Result<std::vector<double>, TileGridError> merge_centre_crop(std::span<const GridTile> tiles,
                                                             std::uint64_t num_rows,
                                                             std::uint64_t num_cols,
                                                             std::uint64_t n, std::uint64_t s);

}  // namespace om::tiling
