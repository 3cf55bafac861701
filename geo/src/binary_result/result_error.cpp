/*
 * Turns a ResultError into its host-facing text. Each kind has one template row in kRows, and
 * message() decides how that row is filled. Frame refusals return the wrapped frame's own message,
 * MetadataInvalid puts the stored text in place of {0}, and every other kind returns its template
 * unchanged.
 */
#include "binary_result/result_error.h"

#include <array>
#include <string_view>

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

constexpr ErrorRow<ResultErrorKind> kRows[] = {
    {ResultErrorKind::Frame, "{0}"},
    {ResultErrorKind::MetadataInvalid, "result metadata is invalid: {0}"},
    {ResultErrorKind::FamilyMismatch, "result family does not match the requested decoder"},
    {ResultErrorKind::ContractMismatch, "result roles or dtypes do not match the family contract"},
    {ResultErrorKind::ShapeBound, "result shape or length exceeds its bound"},
    {ResultErrorKind::ValidityBitmap, "validity bitmap length or trailing bits are invalid"},
    {ResultErrorKind::MissingNotZero, "missing result values must use canonical zero data"},
    {ResultErrorKind::NonFiniteValue, "a valid numeric result value is not finite"},
    {ResultErrorKind::CategoricalInvalid, "categorical dictionary or code is invalid"},
    {ResultErrorKind::ReservedShadow, "an attribute shadows a reserved result field"},
};

}  // namespace

// frame_ is read only for the Frame kind. Only the frame() factory builds that kind, and it always
// passes a frame, so the dereference has a value.
std::string ResultError::message() const {
  const std::string_view tmpl = row_text<kRows>(kind_);
  switch (kind_) {
    case ResultErrorKind::Frame: return frame_->message();
    case ResultErrorKind::MetadataInvalid: return format_message(tmpl, {std::string_view(text_)});
    default: return std::string(tmpl);
  }
}

}  // namespace om
