#include "binary_result/result_error.h"

#include <array>
#include <string_view>

#include "core/message.h"

namespace om {
namespace {

constexpr std::array<std::string_view, kResultErrorKindCount> kTexts = {
    "{0}",
    "result metadata is invalid: {0}",
    "result family does not match the requested decoder",
    "result roles or dtypes do not match the family contract",
    "result shape or length exceeds its bound",
    "validity bitmap length or trailing bits are invalid",
    "missing result values must use canonical zero data",
    "a valid numeric result value is not finite",
    "categorical dictionary or code is invalid",
    "an attribute shadows a reserved result field",
};
static_assert(static_cast<std::size_t>(ResultErrorKind::ReservedShadow) + 1 == kTexts.size());

}  // namespace

std::string ResultError::message() const {
  const std::string_view tmpl = kTexts[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case ResultErrorKind::Frame: return frame_->message();
    case ResultErrorKind::MetadataInvalid: return format_message(tmpl, {std::string_view(text_)});
    default: return std::string(tmpl);
  }
}

}  // namespace om
