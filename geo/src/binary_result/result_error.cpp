#include "binary_result/result_error.h"

#include <array>
#include <string_view>

#include "core/message.h"

namespace om {
namespace {

struct Row {
  ResultErrorKind kind;
  std::string_view text;
};

constexpr std::array<Row, kResultErrorKindCount> kRows = {{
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
}};

constexpr bool rows_follow_enum() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enum(), "one row per variant, in variant order");

}  // namespace

std::string ResultError::message() const {
  const std::string_view tmpl = kRows[static_cast<std::size_t>(kind_)].text;
  switch (kind_) {
    case ResultErrorKind::Frame: return frame_->message();
    case ResultErrorKind::MetadataInvalid: return format_message(tmpl, {std::string_view(text_)});
    default: return std::string(tmpl);
  }
}

}  // namespace om
