#include "tiling/tiling_config_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

using K = TilingConfigErrorKind;

// Every template is filled from {key, a, b}.
constexpr ErrorRow<K> kRows[] = {
    {K::MissingKey, "config missing '{0}'"},
    {K::ZeroInferenceCells, "inference_size_cells must be > 0"},
    // The same wording when step_cells is 0.
    {K::StepCells,
     "step_cells must satisfy 0 < step_cells <= inference_size_cells, got step_cells={1} > "
     "inference_size_cells={2}"},
};

}  // namespace

std::string TilingConfigError::message() const {
  return format_message(row_text<kRows>(kind_), {key_, a_, b_});
}

}  // namespace om
