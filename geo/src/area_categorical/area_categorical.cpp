/*
 * Validates a set of categorical tiles and rewrites every cell as the ordinal of its label in one
 * legend shared by all tiles. check_categorical_tiles must pass before normalize_categorical_into,
 * which indexes the caller's spans on the strength of those checks and writes the tile at position
 * p from p times tile_cells in the output. The legend is built only from labels the cells use: a
 * dense tile's legend entry counts only if some byte of that tile names it, and empty labels are
 * skipped. Error messages come from row tables keyed by error kind.
 */
#include "area_categorical/area_categorical.h"

#include <array>
#include <limits>
#include <string_view>

#include "core/error_table.h"
#include "core/message.h"
#include "tiling/categorical.h"

namespace om::area_categorical {

namespace {

// Every template is filled from {tile_cells}.
constexpr ErrorRow<CategoricalTileErrorKind> kTileRows[] = {
    {CategoricalTileErrorKind::TileSizeNotPositive, "tile size must be positive"},
    {CategoricalTileErrorKind::CellCountOverflow, "tile cell count overflows usize"},
    {CategoricalTileErrorKind::ValuesLength, "tile values length must equal tile count times {0}"},
    {CategoricalTileErrorKind::LegendCount, "categorical legend count must equal tile count"},
    {CategoricalTileErrorKind::TileCoverage,
     "categorical tile indices must cover each tile exactly once"},
};

enum class TilePositionsErrorKind : std::uint8_t { Ragged, Count };
constexpr ErrorRow<TilePositionsErrorKind> kPositionsRows[] = {
    {TilePositionsErrorKind::Ragged, "tile positions must contain complete little-endian u32 values"},
};

}  // namespace

// Only the ValuesLength template reads {0}. Other kinds are built without a tile size, which
// leaves tile_cells_ at zero.
std::string CategoricalTileError::message() const {
  return format_message(row_text<kTileRows>(kind_), {tile_cells_});
}

std::string TilePositionsError::message() const {
  return std::string(row_text<kPositionsRows>(TilePositionsErrorKind::Ragged));
}

Result<std::vector<std::uint32_t>, TilePositionsError> read_tile_positions(
    std::span<const std::uint8_t> bytes) {
  // A length that is not a multiple of 4 ends inside a value. An empty buffer is accepted and
  // gives an empty list.
  if (bytes.size() % 4 != 0) return fail(TilePositionsError{});
  std::vector<std::uint32_t> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t* b = bytes.data() + 4 * i;
    // The value is assembled byte by byte whatever the host's byte order, so the bytes 01 00 00 00
    // read as 1.
    out[i] = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
             std::uint32_t{b[3]} << 24;
  }
  return out;
}

namespace {

using E = CategoricalTileErrorKind;

// Which of a dense tile's (at most 256 addressable) legend entries its cells name.
std::array<bool, 256> named_entries(std::span<const std::uint8_t> cells) {
  // One slot for each possible byte value, so any cell byte indexes the array directly.
  std::array<bool, 256> named{};
  for (const std::uint8_t b : cells) named[b] = true;
  return named;
}

}  // namespace

// On success every count is backed by the caller's own buffers, so the output size is bounded
// by the input (8 bytes a cell).
std::optional<CategoricalTileError> check_categorical_tiles(const CategoricalTiles& t) {
  // The checks run in a fixed order, so input with several faults reports the first: tile size,
  // overflow, coverage count, legend counts, value lengths, then position coverage.
  if (t.tile_cells == 0) return CategoricalTileError(E::TileSizeNotPositive);
  std::uint64_t total = 0;
  // The product must fit both in 64 bits and in size_t, because normalize_area_categorical sizes
  // its output from it.
  if (__builtin_mul_overflow(t.tile_count, t.tile_cells, &total) ||
      total > std::numeric_limits<std::size_t>::max()) {
    return CategoricalTileError(E::CellCountOverflow);
  }
  const std::uint64_t positions =
      std::uint64_t{t.dense_positions.size()} + std::uint64_t{t.label_positions.size()};
  // Counting first rejects a total mismatch early; out-of-range and duplicate positions are left
  // to the scan below.
  if (positions != t.tile_count) return CategoricalTileError(E::TileCoverage);
  if (t.dense_legends.size() != t.dense_positions.size() ||
      t.label_tiles.size() != t.label_positions.size()) {
    return CategoricalTileError(E::LegendCount);
  }
  // dense positions ≤ tile_count, so this product cannot overflow.
  if (t.dense_values.size() != t.dense_positions.size() * t.tile_cells) {
    return CategoricalTileError(E::ValuesLength, t.tile_cells);
  }
  for (const LabelTile& tile : t.label_tiles) {
    if (tile.size() != t.tile_cells) return CategoricalTileError(E::ValuesLength, t.tile_cells);
  }
  // One flag per tile, shared by both position lists, so a position repeated within a list or
  // across the two lists is a duplicate.
  std::vector<std::uint8_t> seen(t.tile_count, 0);
  for (const auto* list : {&t.dense_positions, &t.label_positions}) {
    for (const std::uint32_t p : *list) {
      if (p >= t.tile_count || seen[p] != 0) return CategoricalTileError(E::TileCoverage);
      seen[p] = 1;
    }
  }
  for (const std::uint8_t s : seen) {
    if (s == 0) return CategoricalTileError(E::TileCoverage);
  }
  return std::nullopt;
}

std::vector<std::string> normalize_categorical_into(const CategoricalTiles& t,
                                                    std::span<double> out) {
  // The checks have shown that tile_count × tile_cells fits in size_t, so tile_cells alone fits as
  // well.
  const std::size_t cells = static_cast<std::size_t>(t.tile_cells);

  std::vector<std::string_view> observed;
  for (std::size_t i = 0; i < t.dense_legends.size(); ++i) {
    const auto& legend = t.dense_legends[i];
    const auto named = named_entries(t.dense_values.subspan(i * cells, cells));
    // Legend entries beyond index 255 can never be named by a byte and are ignored. A short legend
    // leaves its high bytes without any label.
    for (std::size_t b = 0; b < 256 && b < legend.size(); ++b) {
      if (named[b] && !legend[b].empty()) observed.push_back(legend[b]);
    }
  }
  for (const LabelTile& tile : t.label_tiles) {
    for (const auto& cell : tile) {
      if (cell && !cell->empty()) observed.push_back(*cell);
    }
  }
  // Labels repeated across tiles go in as they are; the category map decides the legend's order
  // and each label's ordinal.
  const tiling::CategoryMap map = tiling::build_category_map(std::move(observed));

  // Coverage holds, so every tile's cells are written below: no NaN fill beforehand.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < t.dense_legends.size(); ++i) {
    const auto& legend = t.dense_legends[i];
    // A per-tile table from byte to ordinal that defaults to NaN, so a byte past the legend's end,
    // or one whose label the map does not hold, yields NaN.
    std::array<double, 256> lut;
    lut.fill(kNaN);
    for (std::size_t b = 0; b < 256 && b < legend.size(); ++b) {
      if (const auto k = map.find(legend[b])) lut[b] = static_cast<double>(*k);
    }
    const std::uint8_t* src = t.dense_values.data() + i * cells;
    // For example, with tile_cells 4 a dense tile at position 2 fills out[8..11].
    double* dst = out.data() + std::size_t{t.dense_positions[i]} * cells;
    for (std::size_t k = 0; k < cells; ++k) dst[k] = lut[src[k]];
  }
  for (std::size_t i = 0; i < t.label_tiles.size(); ++i) {
    double* dst = out.data() + std::size_t{t.label_positions[i]} * cells;
    const LabelTile& tile = t.label_tiles[i];
    for (std::size_t k = 0; k < cells; ++k) {
      // A missing cell, or a label the map lacks, becomes NaN.
      const auto ord = tile[k] ? map.find(*tile[k]) : std::nullopt;
      dst[k] = ord ? static_cast<double>(*ord) : kNaN;
    }
  }
  return map.labels();
}

Result<NormalizedCategorical, CategoricalTileError> normalize_area_categorical(
    const CategoricalTiles& t) {
  if (auto refusal = check_categorical_tiles(t)) return fail(*refusal);
  NormalizedCategorical out;
  // The check has already shown that this product fits, and coverage ensures
  // normalize_categorical_into writes every element.
  out.values.resize(static_cast<std::size_t>(t.tile_count * t.tile_cells));
  out.legend = normalize_categorical_into(t, out.values);
  return out;
}

}  // namespace om::area_categorical
