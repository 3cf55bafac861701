/*
 * Builds a ConformError's text by looking up its kind's template in kRows and filling {0} with the
 * value, {1} with the id and {2} with the text. Kinds that carry a reader's or a word table's
 * message pass it through unchanged as {2}.
 */
#include "conform/conform_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::conform {
namespace {

// Every template is filled from {value, id, text}.
constexpr ErrorRow<ConformErrorKind> kRows[] = {
    {ConformErrorKind::SkirtDepth, "skirt_depth_m must be >= 0 (got {0})"},
    {ConformErrorKind::Epsilon, "epsilon_m must be > 0 (got {0})"},
    {ConformErrorKind::Solids, "{2}"},
    {ConformErrorKind::SolidMesh, "solid {1}: {2}"},
    {ConformErrorKind::Terrain, "malformed terrain mesh (coordinates/indices not %3 or index OOB)"},
    {ConformErrorKind::Word, "{2}"},
};

}  // namespace

std::string ConformError::message() const {
  return format_message(row_text<kRows>(kind_), {value_, std::string_view(id_), std::string_view(text_)});
}

}  // namespace om::conform
