/*
 * Builds a tile grid refusal's message by filling its kind's row template with the error's five
 * numbers and its wire text.
 */
#include "tiling/tile_grid_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

using K = TileGridErrorKind;

// Every template is filled from {a, b, c, d, e, text}.
constexpr ErrorRow<K> kRows[] = {
    {K::TileKeys, "each tile needs row,col,rows,cols,data_bin"},
    {K::EmptyGrid, "num_rows and num_cols must be >= 1, got ({0}, {1})"},
    {K::ShapeMismatch, "tile ({0}, {1}) grid shape {2}x{3} != ({4}, {4})"},
    {K::OutsideGrid, "tile ({0}, {1}) is outside the {2}x{3} tile grid"},
    {K::Wire, "{5}"},
    {K::SizeOverflow, "grid allocation size overflows"},
    {K::AllocationFailed, "grid allocation failed"},
};

}  // namespace

std::string TileGridError::message() const {
  // Placeholder {k} takes the k-th entry, so {5} is the wire text and the shape template uses n,
  // entry {4}, for both expected sides.
  return format_message(row_text<kRows>(kind_), {a_, b_, c_, d_, e_, std::string_view(text_)});
}

}  // namespace om
