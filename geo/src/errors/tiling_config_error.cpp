/*
 * Renders TilingConfigError text from a table kept in enum order by a compile-time check. It fills
 * in the missing key for MissingKey or the two cell counts for StepCells.
 */
#include "errors/tiling_config_error.h"

#include <array>

#include "core/message.h"

namespace om {
namespace {

struct Row {
  TilingConfigErrorKind kind;
  std::string_view text;
};

// Sized by the kind count, so a missing row defaults to the first kind and fails the
// static_assert.
constexpr std::array<Row, kTilingConfigErrorKindCount> kRows = {{
    {TilingConfigErrorKind::MissingKey, "config missing '{0}'"},
    {TilingConfigErrorKind::ZeroInferenceCells, "inference_size_cells must be > 0"},
    // The same wording when step_cells is 0.
    {TilingConfigErrorKind::StepCells,
     "step_cells must satisfy 0 < step_cells <= inference_size_cells, got step_cells={0} > "
     "inference_size_cells={1}"},
}};

constexpr bool rows_follow_enum() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enum(), "one row per variant, in variant order");

}  // namespace

std::string TilingConfigError::message() const {
  const std::string_view t = kRows[static_cast<std::size_t>(kind_)].text;
  switch (kind_) {
    case TilingConfigErrorKind::MissingKey:
      return format_message(t, {key_});
    case TilingConfigErrorKind::ZeroInferenceCells:
      return std::string(t);
    case TilingConfigErrorKind::StepCells:
      // a_ is the step and b_ the inference size.
      return format_message(t, {a_, b_});
  }
  return std::string(t);
}

}  // namespace om
