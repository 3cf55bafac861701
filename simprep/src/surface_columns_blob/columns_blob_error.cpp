/*
 * Turns a ColumnsBlobError into its message text by looking up the row for its kind in a fixed
 * table and filling that row's placeholders from the error's fields.
 */
#include "surface_columns_blob/columns_blob_error.h"

#include "core/error_table.h"
#include "core/message.h"
#include "surface_render/render_error.h"

namespace om::surface_columns_blob {
namespace {

// Filled from {text, a, b}.
constexpr ErrorRow<ColumnsBlobError::Kind> kBlobRows[] = {
    {ColumnsBlobError::Kind::ExtraFields,
     "columns carry extra surface fields; a values blob has no place for them"},
    {ColumnsBlobError::Kind::ColumnLength, surface_render::kColumnLengthText},
    {ColumnsBlobError::Kind::CellAreaState, "cell-area state {1} is not 0, 1 or 2"},
    {ColumnsBlobError::Kind::Encoder, "{0}"},
};

}  // namespace

std::string ColumnsBlobError::message() const {
  // For CellAreaState, {1} takes `a`, the refused byte. For Encoder, {0} passes the writer's
  // message through unchanged.
  return format_message(row_text<kBlobRows>(kind), {std::string_view(text), a, b});
}

}  // namespace om::surface_columns_blob
