#pragma once
// Refusals of an area grid run: of its construction, of a tile pushed into it (a run error, or the
// reason a tile is unusable), and of a merger that is finished or poisoned. The run's canvas
// limits and tile positions refuse with the tile grid's own texts (tiling/tile_grid_error.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_table.h"

namespace om {

enum class AreaMergerErrorKind : std::uint8_t {
  WindRequired,
  DimensionsNotPositive,
  WindNotFinite,
  WindTileSide,
  WindBlock,
  InvalidRing,
  TileShape,  // unusable: rows, cols, the run's tile side
  DirectionalNeedsNumeric,
  MixedKinds,
  TooManyLabels,
  Finished,
  Poisoned,
  Count,
};

// Every template is filled from {rows, cols, n}.
inline constexpr ErrorRow<AreaMergerErrorKind> kAreaMergerRows[] = {
    {AreaMergerErrorKind::WindRequired, "wind_direction_deg is required"},
    {AreaMergerErrorKind::DimensionsNotPositive, "tile grid dimensions must be positive"},
    {AreaMergerErrorKind::WindNotFinite, "wind direction must be finite"},
    {AreaMergerErrorKind::WindTileSide, "compact wind tile side must not exceed 1024"},
    {AreaMergerErrorKind::WindBlock, "compact wind block must be from 1 through 928"},
    {AreaMergerErrorKind::InvalidRing, "invalid polygon exterior ring"},
    {AreaMergerErrorKind::TileShape, "tile grid shape {0}x{1} is not ({2}, {2})"},
    {AreaMergerErrorKind::DirectionalNeedsNumeric, "directional strategies need numeric tiles"},
    {AreaMergerErrorKind::MixedKinds, "area results mix numeric and categorical grids"},
    {AreaMergerErrorKind::TooManyLabels, "an area holds more than 65535 class labels"},
    {AreaMergerErrorKind::Finished, "area grid merger is finished: push() after finish() is refused"},
    {AreaMergerErrorKind::Poisoned, "area grid merger is poisoned"},
};

class AreaMergerError {
 public:
  explicit AreaMergerError(AreaMergerErrorKind kind) : kind_(kind) {}
  static AreaMergerError tile_shape(std::uint64_t rows, std::uint64_t cols, std::uint64_t n) {
    AreaMergerError e(AreaMergerErrorKind::TileShape);
    e.rows_ = rows;
    e.cols_ = cols;
    e.n_ = n;
    return e;
  }

  AreaMergerErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  AreaMergerErrorKind kind_;
  std::uint64_t rows_ = 0, cols_ = 0, n_ = 0;
};

inline constexpr std::string_view kMergerFinished =
    row_text<kAreaMergerRows>(AreaMergerErrorKind::Finished);
inline constexpr std::string_view kMergerPoisoned =
    row_text<kAreaMergerRows>(AreaMergerErrorKind::Poisoned);

}  // namespace om
