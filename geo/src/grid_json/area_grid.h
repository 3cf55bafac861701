#pragma once
// The flat JSON grid an area run returns for one tile: a value arm of rows (the root array, or
// the first of `output`, `matrix`, `data`, `values` in a root object) with optional legend
// bounds. A grid is categorical when some string cell is not a number; its labels are sorted
// by bytes and indexed by one byte per cell.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "grid_json/json_grid_error.h"
#include "json/json_scanner.h"

namespace om {

inline constexpr std::uint8_t kMissingLabel = 255;
inline constexpr std::size_t kMaxTileLabels = 255;

struct NumericCells {
  std::vector<double> values;  // a missing cell is the NaN 0x7FF8000000000000, the only NaN
};
struct CategoricalCells {
  std::vector<std::uint8_t> indices;  // position in `labels`, or kMissingLabel
  std::vector<std::string> labels;    // ascending by bytes, at most 255
};

struct AreaJsonGrid {
  std::optional<double> min_legend;
  std::optional<double> max_legend;
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  std::variant<NumericCells, CategoricalCells> cells;
};

// Reads one JSON grid document (UTF-8 text).
Result<AreaJsonGrid, JsonGridError> read_area_json_grid(std::string_view text);

// The label of one cell of a categorical grid: a string as written (none when empty), a number
// as JavaScript prints it, none for null. Other cells are not labels; the caller refuses them.
std::optional<std::string> categorical_cell_label(const json::detail::Number& number);
std::optional<std::string> categorical_cell_label(std::string_view string);

// Turns labels numbered in order of first appearance into the dictionary: sorts `labels` by
// bytes and rewrites each cell's number (kMissingLabel stays) to its label's sorted position.
void label_dictionary_index(std::vector<std::uint8_t>& cells, std::vector<std::string>& labels);

}  // namespace om
