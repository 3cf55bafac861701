/*
 * Builds a MeshShiftError's text by taking its kind's row and filling {0} with the count n_ and
 * {1} with the stored text.
 */
#include "convert/mesh_shift_error.h"

#include <string_view>

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

using K = MeshShiftErrorKind;

// Every template is filled from {n, text}.
constexpr ErrorRow<K> kRows[] = {
    {K::NotJson, "{1}"},
    {K::Mesh, "mesh {0}: {1}"},
    {K::NotWholeF64, "the coordinate buffer must be whole little-endian f64 values, got {0} bytes"},
    {K::Wire, "{1}"},
};

}  // namespace

std::string MeshShiftError::message() const {
  // NotJson and Wire show only the text, NotWholeF64 only the count, and Mesh both.
  return format_message(row_text<kRows>(kind_), {n_, std::string_view(text_)});
}

}  // namespace om
