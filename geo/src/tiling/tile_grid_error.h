#pragma once
// Refusals of a tile grid: the reading of the tiles, the tile grid's own shape, and a canvas too
// large to number or to allocate. A wire fault of a tile's data keeps the wire error's own text.

#include <cstdint>
#include <string>

#include "errors/wire_error.h"

namespace om {

enum class TileGridErrorKind : std::uint8_t {
  TileKeys,
  EmptyGrid,
  ShapeMismatch,
  OutsideGrid,
  Wire,
  SizeOverflow,
  AllocationFailed,
  Count,
};

class TileGridError {
 public:
  static TileGridError tile_keys() { return {TileGridErrorKind::TileKeys}; }
  static TileGridError empty_grid(std::uint64_t num_rows, std::uint64_t num_cols) {
    return {TileGridErrorKind::EmptyGrid, num_rows, num_cols};
  }
  static TileGridError shape_mismatch(std::uint64_t row, std::uint64_t col, std::uint64_t rows,
                                      std::uint64_t cols, std::uint64_t n) {
    return {TileGridErrorKind::ShapeMismatch, row, col, rows, cols, n};
  }
  static TileGridError outside_grid(std::uint64_t row, std::uint64_t col, std::uint64_t num_rows,
                                    std::uint64_t num_cols) {
    return {TileGridErrorKind::OutsideGrid, row, col, num_rows, num_cols};
  }
  static TileGridError wire(const WireError& error) {
    TileGridError e{TileGridErrorKind::Wire};
    e.text_ = error.message();
    return e;
  }
  static TileGridError size_overflow() { return {TileGridErrorKind::SizeOverflow}; }
  static TileGridError allocation_failed() { return {TileGridErrorKind::AllocationFailed}; }

  TileGridErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  TileGridError(TileGridErrorKind kind, std::uint64_t a = 0, std::uint64_t b = 0,
                std::uint64_t c = 0, std::uint64_t d = 0, std::uint64_t e = 0)
      : kind_(kind), a_(a), b_(b), c_(c), d_(d), e_(e) {}
  TileGridErrorKind kind_;
  std::uint64_t a_, b_, c_, d_, e_;
  std::string text_;
};

}  // namespace om
