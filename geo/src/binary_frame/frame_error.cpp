#include "binary_frame/frame_error.h"

#include <array>

#include "core/message.h"

namespace om {
namespace {

constexpr std::array<std::string_view, kFrameErrorKindCount> kTexts = {
    "input is not an OMBF frame",
    "unsupported frame version {0}",
    "unknown frame family {0}",
    "unknown frame dtype {0}",
    "unsupported nonzero flags or reserved field",
    "frame is truncated",
    "integer arithmetic overflow",
    "frame limit exceeded: {0}",
    "declared total byte length does not equal the source length",
    "section roles must be nonzero and strictly ascending",
    "section byte length does not match element count and dtype",
    "section offsets, gaps, or padding are not canonical",
    "metadata must be a strict JSON object: {0}",
};
static_assert(static_cast<std::size_t>(FrameErrorKind::MetadataNotStrict) + 1 == kTexts.size());

constexpr std::array<std::string_view, 5> kLimitNames = {
    "total bytes", "metadata bytes", "section count", "section elements", "output allocation",
};
static_assert(static_cast<std::size_t>(FrameLimit::OutputAllocation) + 1 == kLimitNames.size());

}  // namespace

std::string_view frame_limit_name(FrameLimit limit) {
  return kLimitNames[static_cast<std::size_t>(limit)];
}

std::string FrameError::message() const {
  const std::string_view tmpl = kTexts[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case FrameErrorKind::UnsupportedVersion:
    case FrameErrorKind::UnknownFamily:
    case FrameErrorKind::UnknownDtype: return format_message(tmpl, {value_});
    case FrameErrorKind::LimitExceeded:
      return format_message(tmpl, {frame_limit_name(static_cast<FrameLimit>(value_))});
    case FrameErrorKind::MetadataNotStrict:
      return format_message(tmpl, {std::string_view(text_)});
    default: return std::string(tmpl);
  }
}

}  // namespace om
