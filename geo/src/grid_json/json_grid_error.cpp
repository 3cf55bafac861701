/*
 * Builds the text of a JsonGridError. Each kind maps to one template in a table, and
 * format_message fills that template from the error's text and its three numbers. Every kind
 * except TooManyLabels is prefixed with "invalid JSON grid document: ".
 */
#include "grid_json/json_grid_error.h"

#include <string_view>

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

using K = JsonGridErrorKind;

// Every template is filled from {text, a, b, c}. All but the label bound follow kInvalid.
constexpr std::string_view kInvalid = "invalid JSON grid document: ";
// {0} is the text and {1} to {3} are a, b and c. For example, ragged(2, 3, 4) reads "row 2 has 3
// cells, row 0 has 4 cells", followed by the rest of its template.
constexpr ErrorRow<K> kRows[] = {
    {K::NotJson, "{0}"},
    {K::NotObjectOrArray, "the JSON grid document is not an object or array"},
    {K::SurfaceShaped, "grid request returned a surface-shaped response"},
    {K::BothArms,
     "the response carries both `output` and `values`; there is no defined precedence"},
    {K::NoArm,
     "the response carries no value arm: none of `output`, `matrix`, `data`, or `values` is "
     "present"},
    {K::ArmNotArray, "the grid arm is not an array"},
    {K::RowNotArray, "a grid row is not an array"},
    {K::Ragged,
     "row {1} has {2} cells, row 0 has {3} cells \xE2\x80\x94 a ragged grid is ineligible"},
    {K::NumericCell, "a numeric JSON grid cell must be a number, string, or null, got {0}"},
    {K::CategoricalCell, "a categorical JSON grid cell must be a string, number, or null, got {0}"},
    {K::TooManyLabels,
     "a tile carries {1} distinct category labels, more than the 255 a per-tile u8 ordinal can "
     "index (the same bound the strict-OMBF wire's dictionary already has)"},
};

}  // namespace

std::string JsonGridError::message() const {
  // For NotJson the JSON reader's own message follows the prefix.
  std::string out(kind_ == K::TooManyLabels ? std::string_view() : kInvalid);
  out += format_message(row_text<kRows>(kind_), {std::string_view(text_), a_, b_, c_});
  return out;
}

}  // namespace om
