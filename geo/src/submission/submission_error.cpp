/*
 * Renders a SubmissionError as text by looking up its kind's template in kRows and filling the
 * placeholders from the carried text.
 */
#include "submission/submission_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::submission {
namespace {

using K = SubmissionErrorKind;

// Filled from {text, text quoted}.
constexpr ErrorRow<K> kRows[] = {
    {K::StatusNeedsHttpStatus, "send answer `status` needs an HTTP status"},
    {K::UnknownSendAnswer, kUnknownSendAnswerText},
    {K::BboxNotF64, "bbox rows must be little-endian f64 values"},
    {K::BboxNotFourPerRow, "bbox rows must hold four values (west, south, east, north) per row"},
    {K::PlanInput, "retry plan input: {0}"},
    {K::PlanNoRunId, "retry plan: the schedule has no run id and no fresh run id was given"},
    {K::PlanEmptyRunId, "retry plan: the run id is empty"},
    {K::PlanOutput, "retry plan output: {0}"},
};

}  // namespace

std::string SubmissionError::message() const {
  // {0} takes the text as is and {1} takes it quoted. Kinds that carry no text, such as
  // PlanEmptyRunId, have templates without placeholders.
  return format_message(row_text<kRows>(kind), {std::string_view(text), Quoted{text}});
}

}  // namespace om::submission
