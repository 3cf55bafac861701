#pragma once
// One shared coding for the categorical tiles of an area run: the labels the cells actually use,
// sorted into one legend (category map order), every cell rewritten as its label's ordinal.
// Dense tiles carry one byte per cell indexing a legend of their own; label tiles carry the text
// of each cell (or nothing). The output is tile_count × tile_cells f64 values, the tile at
// position p filling values p·tile_cells …, NaN for a missing cell.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace om::area_categorical {

enum class CategoricalTileErrorKind : std::uint8_t {
  TileSizeNotPositive,
  CellCountOverflow,
  ValuesLength,
  LegendCount,
  TileCoverage,
  Count,
};

class CategoricalTileError {
 public:
  CategoricalTileError(CategoricalTileErrorKind kind, std::uint64_t tile_cells = 0)
      : kind_(kind), tile_cells_(tile_cells) {}
  CategoricalTileErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  CategoricalTileErrorKind kind_;
  std::uint64_t tile_cells_;  // ValuesLength only
};

// The tile positions of the mixed form, read from a buffer of little-endian u32 values: a buffer
// that ends inside a value is refused.
class TilePositionsError {
 public:
  std::string message() const;
};
Result<std::vector<std::uint32_t>, TilePositionsError> read_tile_positions(
    std::span<const std::uint8_t> bytes);

using LabelTile = std::vector<std::optional<std::string>>;

struct CategoricalTiles {
  std::span<const std::uint8_t> dense_values;
  std::span<const std::vector<std::string>> dense_legends;
  std::span<const std::uint32_t> dense_positions;
  std::span<const LabelTile> label_tiles;
  std::span<const std::uint32_t> label_positions;
  std::uint64_t tile_count;
  std::uint64_t tile_cells;
};

struct NormalizedCategorical {
  std::vector<double> values;
  std::vector<std::string> legend;
};

Result<NormalizedCategorical, CategoricalTileError> normalize_area_categorical(
    const CategoricalTiles& tiles);

// The same in two steps, so a caller can hand the kernel a buffer of its own (the host's bytes
// object) once the checks have passed: the checks in the order above, then the fill of exactly
// tile_count × tile_cells values (every value written) returning the legend.
std::optional<CategoricalTileError> check_categorical_tiles(const CategoricalTiles& tiles);
std::vector<std::string> normalize_categorical_into(const CategoricalTiles& tiles,
                                                    std::span<double> out);

}  // namespace om::area_categorical
